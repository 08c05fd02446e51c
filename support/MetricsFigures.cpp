/*
 * Turns the metrics page on through a configuration layer, and reads it back over HTTP by adding
 * up the samples of one family. A page without that family gives 0, not -1.
 */
#include "MetricsFigures.h"

#include "Http.h"

#include <sstream>

namespace greeting
{

Layers
withMetricsPage(Layers layers, int pagePort)
{
    return layers.set("Greeting.Metrics", "127.0.0.1:" + std::to_string(pagePort));
}

double
metricsFigure(int pagePort, const std::string& family)
{
    const HttpResponse page = httpRequest(pagePort, "GET", "/metrics");
    if(page.status != 200)
    {
        return -1;
    }
    double sum = 0;
    std::istringstream lines(page.body);
    std::string line;
    // The character after the name must end it: greeting_waiting skips a line that starts with
    // greeting_waiting_total.
    while(std::getline(lines, line))
    {
        // A sample: the family's name, its labels if any, a space, the value.
        if(line.compare(0, family.size(), family) == 0 && line.size() > family.size() &&
           (line[family.size()] == ' ' || line[family.size()] == '{'))
        {
            sum += std::stod(line.substr(line.rfind(' ') + 1));
        }
    }
    return sum;
}

}
