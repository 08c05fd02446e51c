#ifndef BENCH_SERVICE_H
#define BENCH_SERVICE_H

#include "support/Caller.h"

#include <vector>

namespace greeting
{

// The bytes of a payload in the form a greeting takes.
std::pair<const Ice::Byte*, const Ice::Byte*> range(const Ice::ByteSeq& bytes);

// The real server for one benchmark, with the benchmark as its caller;
// shut down with the object.
class Service : public RunningServer
{
public:
    Service();
    ~Service();

    // Starts count delayed greetings that wait far longer than the benchmark,
    // spread over the given proxies, and returns once the server has queued
    // them all (an immediate greeting behind them on each connection).
    std::vector<Ice::AsyncResultPtr> startWaiting(int count, const Ice::ByteSeq& payload,
                                                  const std::vector<Demo::HelloPrx>& proxies);

    // Shuts the server down and returns how many waiting greetings were
    // cancelled; serverCpu gets the processor time that the server used from
    // the shutdown until the last cancellation had arrived.
    int shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting, std::chrono::microseconds& serverCpu);
    int shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting);
};

}

#endif
