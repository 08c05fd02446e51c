#ifndef DISPATCH_FAILURES_H
#define DISPATCH_FAILURES_H

#include "GreetingStats.h"

#include <Ice/DispatchInterceptor.h>

namespace greeting
{

// Requests whose dispatch fails with an exception of the middleware's (a
// request whose parameters cannot be read, one in an encoding the server
// does not speak, an unknown operation, or the server short of memory): it
// stands in front of the servant, counts each in stats by the exception's
// name (their warnings say them, at most a line a second), and lets the
// exception go on to the caller as before.
//
// The middleware would warn of each itself, six lines a request that any
// caller can send as fast as it likes (Ice.Warn.Dispatch, which the server
// turns off unless configured): a caller that sent malformed greetings
// wrote 101 MB of log in 5 s. A refusal of the origin check
// (ObjectNotExistException) is counted as such, and a greeting's own
// exceptions are the caller's answer, not a failure.
class DispatchFailures final : public Ice::DispatchInterceptor
{
public:
    DispatchFailures(const Ice::ObjectPtr& servant, const GreetingStatsPtr& stats);

    bool dispatch(Ice::Request& request) override;

private:
    // The servant as the adapter would otherwise hold it, and the counts;
    // shared with the adapter and the server.
    const Ice::ObjectPtr _servant;
    const GreetingStatsPtr _stats;
};

}

#endif
