#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include "Bench.h"

#include <fstream>
#include <string>

namespace greeting
{

// Where the figures go: one line each on standard output, one row each in
// OUT/summary.csv, and the tables that charts are drawn from beside it.
class Report
{
public:
    explicit Report(const std::string& outDir);

    void add(const Figure& figure);

    // A new CSV table OUT/name, for a chart.
    std::ofstream table(const std::string& name) const;

private:
    std::string _outDir;
    std::ofstream _summary;
};

}

#endif
