// The work queue at scale: many small delayed greetings waiting at once over
// four connections, their memory, how fast they are accepted, and how soon
// a shutdown has cancelled them all, and what the cancelling costs the
// server itself (the benchmark's own client, which takes each cancellation
// as an exception, is slower than the server at it).

#include "Benchmarks.h"
#include "callers/Service.h"

#include <algorithm>
#include <stdexcept>

namespace greeting
{

void
queueAtScale(const Settings& s, Report& report)
{
    std::vector<double> memory, rate, cancel, cancelCpu, cancelThread, callbackCpu, callbackThread;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        // The caller takes the cancellations in the order it sent the
        // greetings (end_sayHello on each), and then by AMI callbacks.
        for(bool callbacks : {false, true})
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

            Service::Cancelling outcome;
            if(callbacks)
            {
                const Service::CancelsPtr waiting = service.startWaitingWithCallbacks(s.queueGreetings, payload, proxies);
                outcome = service.shutdownCancelling(waiting);
            }
            else
            {
                const Clock::time_point begin = Clock::now();
                const auto waiting = service.startWaiting(s.queueGreetings, payload, proxies);
                const double acceptMs = millisecondsSince(begin);
                const long after = service.server.residentKiB();
                memory.push_back(static_cast<double>(after - before) * 1024 / s.queueGreetings);
                rate.push_back(s.queueGreetings / acceptMs * 1000);
                const Clock::time_point stop = Clock::now();
                outcome = service.shutdownCancelling(waiting);
                cancel.push_back(millisecondsSince(stop));
            }
            if(outcome.canceled != s.queueGreetings)
            {
                throw std::runtime_error("queue benchmark: not every greeting was cancelled");
            }
            const double thousands = s.queueGreetings / 1000.0;
            (callbacks ? callbackCpu : cancelCpu)
                .push_back(static_cast<double>(outcome.serverCpu.count()) / 1000 / thousands);
            (callbacks ? callbackThread : cancelThread)
                .push_back(static_cast<double>(outcome.busiestThreadCpu.count()) / 1000 / thousands);
        }
    }
    const std::string n = std::to_string(s.queueGreetings);
    report.add(alone("queue.memory_per_greeting", "server memory per waiting small greeting (" + n + " waiting)",
                     "bytes", stats(memory), valueBelow(2048)));
    report.add(alone("queue.accept_rate", "rate of accepting delayed greetings (4 connections)", "greetings/s",
                     stats(rate)));
    report.add(alone("queue.cancel_all",
                     "from shutdown until all " + n + " are cancelled, as the benchmark's own client receives them",
                     "ms", stats(cancel)));
    // The goal is judged with the shipped client's form, callbacks; the
    // caller that collects in order shows what a caller's drain moves.
    report.add(alone("queue.cancel_server_cpu",
                     "the server's processor time per 1,000 cancelled greetings, from shutdown until all " + n +
                         " are cancelled, the caller taking them by AMI callbacks",
                     "ms", stats(callbackCpu), valueAtMost(5)));
    report.add(paired("queue.cancel_server_cpu_in_order",
                      "the same, the caller collecting them in the order sent (end_sayHello on each)", "ms",
                      cancelCpu, "by callbacks", callbackCpu));
    report.add(alone("queue.cancel_thread_cpu",
                     "the server's busiest thread alone (the one that cancels), per 1,000, the caller on callbacks",
                     "ms", stats(callbackThread)));
    report.add(alone("queue.cancel_thread_cpu_in_order", "the same, the caller collecting in order", "ms",
                     stats(cancelThread)));
}

}
