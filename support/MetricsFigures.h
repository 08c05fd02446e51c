#ifndef SUPPORT_METRICS_FIGURES_H
#define SUPPORT_METRICS_FIGURES_H

#include "Layers.h"

#include <string>

namespace greeting
{

// The server's metrics page as a test reads it, to see that the server has
// come where the test needs it (a greeting held, a caller cancelled).

// The layer that turns the page on at 127.0.0.1:pagePort.
Layers withMetricsPage(Layers layers, int pagePort);

// The sum of a family's samples on the page at 127.0.0.1:pagePort (such as
// greeting_waiting, or greeting_cancelled_total over its reasons); -1 when
// the page does not answer.
double metricsFigure(int pagePort, const std::string& family);

}

#endif
