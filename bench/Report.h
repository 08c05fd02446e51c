#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include "Bench.h"

#include <fstream>
#include <string>
#include <vector>

namespace greeting
{

// Where the figures go: one line each on standard output, one row each in
// OUT/summary.csv, and the tables that charts are drawn from beside it. A
// figure with a goal says whether it meets it.
class Report
{
public:
    explicit Report(const std::string& outDir);

    void add(const Figure& figure);

    // The ids of the figures that missed their goals, in the order added.
    const std::vector<std::string>& missed() const { return _missed; }

    // A new CSV table OUT/name, for a chart.
    std::ofstream table(const std::string& name) const;

private:
    std::string _outDir;
    std::ofstream _summary;
    std::vector<std::string> _missed;
};

}

#endif
