#ifndef MIDDLEWARE_SETTINGS_H
#define MIDDLEWARE_SETTINGS_H

#include <Ice/Properties.h>

namespace greeting
{

// The middleware's settings that the server's promises rest on: the close's
// bound (Ice.Override.CloseTimeout), the idle close and heartbeats of the
// server's connections (Ice.ACM.Server.*), and the stall bound of the
// adapter's endpoints (-t in Hello.Endpoints). The size limit,
// Ice.MessageSizeMax, has its own check (messageSizeProblem).
//
// The middleware only warns about a value it cannot read and goes on
// without it (with no close bound, a caller that ignores the close holds a
// stop for the endpoint's 10 s), so the server stops at start instead.
namespace MiddlewareSettings
{

// Throws ConfigurationError for a malformed value, naming the setting, the
// value and what it takes.
void check(const Ice::PropertiesPtr& properties);

// Ice.Override.CloseTimeout, once checked: the close's bound in milliseconds
// (ClosingBound's default where a layer blanked it).
int closeTimeout(const Ice::PropertiesPtr& properties);

}

}

#endif
