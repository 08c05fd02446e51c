#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include "Bench.h"

#include <fstream>
#include <string>

// Where the figures go: one line each on standard output, one row each in
// OUT/summary.csv, and the tables that charts are drawn from beside it. A
// figure with a goal carries its verdict on both.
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

// The verdict on a figure's goal: "met" or "NOT met" for a goal that is a
// comparison with a number ("ratio >= 1.2" judges the median of the ratio,
// "< 2048 bytes" that of the value; a bare number is a value to equal), and
// empty for a goal that a reader judges ("near idle", "bounded").
std::string verdict(const Figure& figure);

#endif
