#ifndef FAILURE_EXPLANATION_H
#define FAILURE_EXPLANATION_H

#include <Ice/Exception.h>
#include <Ice/Proxy.h>

#include <string>

namespace greeting
{

// What the program knows of a failed check at start-up, in words, for the
// line the client writes after the middleware's own report: the endpoint
// tried, how long it waited and the setting that bounds that wait, the
// certificate check that failed and the settings it used, or a setting it
// cannot use (the TLS plugin not loaded for an ssl endpoint, say). Taken
// from the exception and the configuration only: nothing more is asked of
// the network. An empty string when there is nothing to add.
std::string explainFailure(const Ice::Exception& ex, const Ice::ObjectPrx& proxy);

}

#endif
