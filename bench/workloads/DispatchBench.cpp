// Dispatch is never held: an empty immediate greeting with many delayed
// greetings waiting, against the same with none waiting.

#include "Benchmarks.h"
#include "callers/Service.h"

namespace greeting
{

namespace
{

double
immediateRoundTrip(const Demo::HelloPrx& hello, int repeats)
{
    const Ice::ByteSeq none;
    std::vector<double> times;
    for(int i = 0; i < repeats; ++i)
    {
        const Clock::time_point begin = Clock::now();
        hello->sayHello(0, range(none));
        times.push_back(millisecondsSince(begin));
    }
    return stats(times).median;
}

}

void
dispatchWhileWaiting(const Settings& s, Report& report)
{
    std::vector<double> with, without;
    for(int round = 0; round < s.rounds; ++round)
    {
        Service service;
        immediateRoundTrip(service.hello, s.dispatchRepeats); // warm up
        without.push_back(immediateRoundTrip(service.hello, s.dispatchRepeats) * 1000);
        const auto waiting = service.startWaiting(s.dispatchWaiting, Ice::ByteSeq(16), {service.hello});
        with.push_back(immediateRoundTrip(service.hello, s.dispatchRepeats) * 1000);
        service.shutdownCancelling(waiting);
    }
    report.add(paired("dispatch.with_waiting",
                      "empty immediate greeting with " + std::to_string(s.dispatchWaiting) + " delayed waiting", "us",
                      with, "none waiting", without, ratioAtMost(1.2)));
}

}
