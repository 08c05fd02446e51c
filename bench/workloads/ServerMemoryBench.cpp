// The server's memory per waiting delayed greeting of 60,000,000 bytes: the
// request's buffer must not be kept while the greeting waits.

#include "Benchmarks.h"
#include "callers/Service.h"

#include <algorithm>
#include <stdexcept>

namespace greeting
{

void
serverMemory(const Settings& s, Report& report)
{
    std::vector<double> perGreeting;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        Service service;
        const Ice::ByteSeq payload(greetingPayloadSize);
        // The baseline holds what answering large greetings leaves behind
        // (the middleware keeps its buffers' capacity for the next one).
        for(int i = 0; i < 3; ++i)
        {
            service.hello->sayHello(0, range(payload));
        }
        const long before = service.server.residentKiB();
        const auto waiting = service.startWaiting(s.memoryGreetings, payload, {service.hello});
        const long after = service.server.residentKiB();
        perGreeting.push_back(static_cast<double>(after - before) / s.memoryGreetings);
        if(service.shutdownCancelling(waiting).canceled != s.memoryGreetings)
        {
            throw std::runtime_error("memory benchmark: not every greeting was cancelled");
        }
    }
    report.add(alone("server_memory.per_waiting_greeting",
                     "server memory per waiting greeting of 60,000,000 bytes (" + std::to_string(s.memoryGreetings) +
                         " waiting)",
                     "KiB", stats(perGreeting), valueBelow(1024)));
}

}
