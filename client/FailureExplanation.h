#ifndef FAILURE_EXPLANATION_H
#define FAILURE_EXPLANATION_H

#include <Ice/Exception.h>
#include <Ice/Proxy.h>

#include <string>

namespace greeting
{

// Why a call to the greeting object failed, in words and naming the
// endpoints tried, for the line the client writes beside the middleware's own
// report: nobody listens there, the server speaks TLS and the proxy does not
// (or the reverse), the TLS plugin is not loaded. An empty string when there
// is nothing to add (a cancelled greeting, say).
std::string explainFailure(const Ice::Exception& ex, const Ice::ObjectPrx& proxy);

}

#endif
