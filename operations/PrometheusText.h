#ifndef PROMETHEUS_TEXT_H
#define PROMETHEUS_TEXT_H

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace greeting
{

// A page of metrics in Prometheus' text exposition format (version 0.0.4):
// each family once, its HELP and TYPE lines before its samples, label values
// escaped.
class PrometheusText final
{
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    // Starts a family: type is "counter", "gauge" or "histogram".
    void family(const std::string& name, const std::string& type, const std::string& help);

    // One sample of the current family; suffix for a histogram's _bucket,
    // _sum and _count.
    void sample(const std::string& name, double value, const Labels& labels = Labels());

    std::string text() const { return _out.str(); }

    static std::string escapeLabel(const std::string& value);

private:
    std::ostringstream _out;
};

}

#endif
