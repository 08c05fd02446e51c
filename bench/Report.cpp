/*
 * Writes each figure twice, as a readable line on standard output and as a row of the summary
 * table, and judges its goal on the way. Ids of missed goals collect in the object, for the caller
 * to ask for at the end.
 */
#include "Report.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace greeting
{

// table() reads _outDir, so _outDir has to be initialised before _summary. An unwritable directory
// throws here, before a figure is measured.
Report::Report(const std::string& outDir) :
    _outDir(outDir),
    _summary(table("summary.csv"))
{
    _summary << "id,figure,unit,median,min,max,baseline,baseline_median,ratio_median,ratio_min,ratio_max,goal,verdict\n";
}

void
Report::add(const Figure& f)
{
    std::cout << std::fixed << std::setprecision(2) << f.id << "  " << f.name << ": median " << f.value.median << " "
              << f.unit << " (min " << f.value.min << ", max " << f.value.max << ")";
    if(!f.baselineName.empty())
    {
        std::cout << "; " << f.baselineName << " " << f.baseline.median << " " << f.unit << " (min "
                  << f.baseline.min << ", max " << f.baseline.max << "); ratio " << f.ratio.median << " (min "
                  << f.ratio.min << ", max " << f.ratio.max << ")";
    }
    std::string goal;
    std::string verdict;
    if(!f.goal.empty())
    {
        goal = f.goal.text(f.unit);
        verdict = f.goal.metBy(f) ? "met" : "MISSED";
        if(verdict != "met")
        {
            _missed.push_back(f.id);
        }
        std::cout << "; goal " << goal << ": " << verdict;
    }
    std::cout << std::endl;

    // Names, baseline names and goals are quoted because they may hold commas, as "60,000,000
    // bytes" does.
    _summary << std::setprecision(6) << std::defaultfloat << f.id << ",\"" << f.name << "\"," << f.unit << ","
             << f.value.median << "," << f.value.min << "," << f.value.max << ",\"" << f.baselineName << "\",";
    if(!f.baselineName.empty())
    {
        _summary << f.baseline.median << "," << f.ratio.median << "," << f.ratio.min << "," << f.ratio.max;
    }
    else
    {
        // Three commas leave four empty fields, baseline_median to ratio_max, so goal and verdict
        // stay in their columns.
        _summary << ",,,";
    }
    _summary << ",\"" << goal << "\"," << verdict << std::endl;
}

std::ofstream
Report::table(const std::string& name) const
{
    const std::string path = _outDir + "/" + name;
    std::ofstream csv(path.c_str());
    if(!csv)
    {
        throw std::runtime_error("cannot write " + path);
    }
    return csv;
}

}
