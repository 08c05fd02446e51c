#include "Report.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

std::string
verdict(const Figure& f)
{
    std::istringstream goal(f.goal);
    std::string word;
    goal >> word;
    const bool ofRatio = word == "ratio";
    if(ofRatio)
    {
        goal >> word;
    }
    std::string comparison = "=";
    if(word == "<" || word == "<=" || word == ">" || word == ">=")
    {
        comparison = word;
    }
    else
    {
        goal.clear();
        goal.str(word);
    }
    double bound = 0;
    if(f.goal.empty() || !(goal >> bound) || (ofRatio && f.baselineName.empty()))
    {
        return "";
    }
    const double value = ofRatio ? f.ratio.median : f.value.median;
    const bool met = comparison == "<"    ? value < bound
                     : comparison == "<=" ? value <= bound
                     : comparison == ">"  ? value > bound
                     : comparison == ">=" ? value >= bound
                                          : value == bound;
    return met ? "met" : "NOT met";
}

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
    const std::string judged = verdict(f);
    if(!f.goal.empty())
    {
        std::cout << "; goal " << f.goal << (judged.empty() ? "" : ": " + judged);
    }
    std::cout << std::endl;

    _summary << std::setprecision(6) << std::defaultfloat << f.id << ",\"" << f.name << "\"," << f.unit << ","
             << f.value.median << "," << f.value.min << "," << f.value.max << ",\"" << f.baselineName << "\",";
    if(!f.baselineName.empty())
    {
        _summary << f.baseline.median << "," << f.ratio.median << "," << f.ratio.min << "," << f.ratio.max;
    }
    else
    {
        _summary << ",,,";
    }
    _summary << ",\"" << f.goal << "\"," << judged << std::endl;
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
