/*
 * Collects metric families in memory and turns them into text when text() is called. family()
 * appends an empty counter or gauge, sample() adds to the family appended last, and histogram()
 * appends one that is already complete. So the samples of a family must follow its family() call
 * before another family starts.
 */
#include "PrometheusText.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <stdexcept>

namespace greeting
{

namespace
{

// The serializer writes HELP text as it is given; the format escapes the
// backslash and the line end there (label values it escapes itself).
std::string
escapeHelp(const std::string& help)
{
    // One pass over the input, so an escape just written is not escaped again: replacing line ends
    // first and backslashes afterwards would double the backslash of each \n.
    std::string escaped;
    for(char c : help)
    {
        if(c == '\\')
        {
            escaped += "\\\\";
        }
        else if(c == '\n')
        {
            escaped += "\\n";
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

prometheus::MetricFamily
started(const std::string& name, prometheus::MetricType type, const std::string& help)
{
    prometheus::MetricFamily family;
    family.name = name;
    family.help = escapeHelp(help);
    family.type = type;
    return family;
}

}

// Defaulted here, where MetricFamily is complete: the header only declares it, and the vector
// needs the full type to destroy its elements.
PrometheusText::PrometheusText() = default;

PrometheusText::~PrometheusText() = default;

void
PrometheusText::family(const std::string& name, const std::string& type, const std::string& help)
{
    if(type == "counter")
    {
        _families.push_back(started(name, prometheus::MetricType::Counter, help));
    }
    else if(type == "gauge")
    {
        _families.push_back(started(name, prometheus::MetricType::Gauge, help));
    }
    else
    {
        throw std::invalid_argument("a metrics family of type " + type + ": only counter or gauge");
    }
}

void
PrometheusText::sample(const std::string& name, double value, const Labels& labels)
{
    // The empty test comes first, since back() on an empty vector is undefined.
    if(_families.empty() || _families.back().name != name ||
       _families.back().type == prometheus::MetricType::Histogram)
    {
        throw std::logic_error("the sample " + name + " outside a counter or gauge of its name");
    }
    prometheus::MetricFamily& family = _families.back();
    prometheus::ClientMetric metric;
    for(const auto& label : labels)
    {
        metric.label.push_back({label.first, label.second});
    }
    if(family.type == prometheus::MetricType::Counter)
    {
        metric.counter.value = value;
    }
    else
    {
        metric.gauge.value = value;
    }
    family.metric.push_back(metric);
}

void
PrometheusText::histogram(const std::string& name, const std::string& help, const std::vector<double>& bounds,
                          const std::vector<std::uint64_t>& cumulative, double sum)
{
    // Bounds {1, 5} go with counts such as {4, 9, 10}: 4 up to 1, 9 up to 5, 10 in all. Without
    // bounds one count is still required, so back() below has an element.
    if(cumulative.size() != bounds.size() + 1)
    {
        throw std::logic_error("the histogram " + name + " needs a count for each bound and one for all");
    }
    prometheus::MetricFamily family = started(name, prometheus::MetricType::Histogram, help);
    prometheus::ClientMetric metric;
    for(std::size_t i = 0; i < bounds.size(); ++i)
    {
        metric.histogram.bucket.push_back({cumulative[i], bounds[i]});
    }
    // The count of all gets no bucket above: the serializer writes the +Inf bucket from
    // sample_count.
    metric.histogram.sample_count = cumulative.back();
    metric.histogram.sample_sum = sum;
    family.metric.push_back(metric);
    _families.push_back(family);
}

std::string
PrometheusText::text() const
{
    return prometheus::TextSerializer().Serialize(_families);
}

}
