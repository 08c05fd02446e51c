#ifndef PROMETHEUS_TEXT_H
#define PROMETHEUS_TEXT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace prometheus
{
struct MetricFamily;
}

namespace greeting
{

// A page of metrics in Prometheus' text exposition format (version 0.0.4),
// written by prometheus-cpp's serializer: each family once, its HELP and TYPE
// lines before its samples, label values escaped. The figures are counted
// elsewhere (GreetingStats, the middleware's metrics); this only writes them.
class PrometheusText final
{
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    PrometheusText();
    ~PrometheusText();

    PrometheusText(const PrometheusText&) = delete;
    PrometheusText& operator=(const PrometheusText&) = delete;

    // Starts a family: type is "counter" or "gauge" (a histogram is one call
    // of its own, below). Throws std::invalid_argument for another type.
    void family(const std::string& name, const std::string& type, const std::string& help);

    // One sample of the current family, a counter or gauge, which name must
    // be. Throws std::logic_error otherwise.
    void sample(const std::string& name, double value, const Labels& labels = Labels());

    // A histogram family with its one sample: cumulative holds the count up
    // to each of bounds, then the count of all (the bucket +Inf, and _count).
    void histogram(const std::string& name, const std::string& help, const std::vector<double>& bounds,
                   const std::vector<std::uint64_t>& cumulative, double sum);

    std::string text() const;

private:
    std::vector<prometheus::MetricFamily> _families;
};

}

#endif
