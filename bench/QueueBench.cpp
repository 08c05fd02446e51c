// The work queue at scale: many small delayed greetings waiting at once over
// four connections, their memory, how fast they are accepted, and how soon
// a shutdown has cancelled them all, and what the cancelling costs the
// server itself (the benchmark's own client, which takes each cancellation
// as an exception, is slower than the server at it).

#include "Benchmarks.h"
#include "Service.h"

#include <algorithm>
#include <stdexcept>

namespace greeting
{

void
queueAtScale(const Settings& s, Report& report)
{
    std::vector<double> memory, rate, cancel, cancelCpu;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        Service service;
        std::vector<Demo::HelloPrx> proxies;
        for(int c = 0; c < 4; ++c)
        {
            proxies.push_back(service.hello->ice_connectionId("c" + std::to_string(c)));
            proxies.back()->ice_ping();
        }
        const Ice::ByteSeq payload(16);
        service.startWaiting(100, payload, proxies); // warm up
        const long before = service.server.residentKiB();

        const Clock::time_point begin = Clock::now();
        const auto waiting = service.startWaiting(s.queueGreetings, payload, proxies);
        const double acceptMs = millisecondsSince(begin);
        const long after = service.server.residentKiB();

        const Clock::time_point stop = Clock::now();
        std::chrono::microseconds serverCpu(0);
        const int canceled = service.shutdownCancelling(waiting, serverCpu);
        cancel.push_back(millisecondsSince(stop));
        cancelCpu.push_back(static_cast<double>(serverCpu.count()) / 1000 / (s.queueGreetings / 1000.0));
        if(canceled != s.queueGreetings)
        {
            throw std::runtime_error("queue benchmark: not every greeting was cancelled");
        }
        memory.push_back(static_cast<double>(after - before) * 1024 / s.queueGreetings);
        rate.push_back(s.queueGreetings / acceptMs * 1000);
    }
    const std::string n = std::to_string(s.queueGreetings);
    report.add(alone("queue.memory_per_greeting", "server memory per waiting small greeting (" + n + " waiting)",
                     "bytes", stats(memory), valueBelow(2048)));
    report.add(alone("queue.accept_rate", "rate of accepting delayed greetings (4 connections)", "greetings/s",
                     stats(rate)));
    report.add(alone("queue.cancel_all",
                     "from shutdown until all " + n + " are cancelled, as the benchmark's own client receives them",
                     "ms", stats(cancel)));
    report.add(alone("queue.cancel_server_cpu",
                     "the server's processor time per 1,000 cancelled greetings, from shutdown until all " + n +
                         " are cancelled",
                     "ms", stats(cancelCpu), valueAtMost(5)));
}

}
