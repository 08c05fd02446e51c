#ifndef TIMED_GREETING_H
#define TIMED_GREETING_H

#include "GreetingStats.h"
#include "WorkQueue.h"

#include <Hello.h>

#include <atomic>
#include <chrono>

namespace greeting
{

// One dispatched greeting on its way to its answer: it stands in for the
// middleware's dispatch callback, passes the answer on, and records in the
// server's figures what became of the greeting and how long it took.
//
// A cancellation is told apart by when it comes: during the queue's add() it
// is a refusal, once the queue has stopped it is a cancellation at the stop,
// and otherwise its caller has gone.
class TimedGreeting final : public Demo::AMD_Hello_sayHello
{
public:
    TimedGreeting(const Demo::AMD_Hello_sayHelloPtr& callback, int delay, const GreetingStatsPtr& stats,
                  const WorkQueuePtr& workQueue);

    // Hands the greeting to the work queue (a delay other than 0).
    void queue(const Ice::ConnectionPtr& connection);

    void ice_response() override;
    void ice_exception(const std::exception& ex) override;
    void ice_exception() override;

private:
    void record(GreetingStats::Outcome outcome);

    // The middleware's callback, which sends the answer; kept until then.
    const Demo::AMD_Hello_sayHelloPtr _callback;
    const int _delay;
    const bool _delayed;
    const GreetingStatsPtr _stats;
    // Shared with the server application; asked whether it has stopped.
    const WorkQueuePtr _workQueue;
    const std::chrono::steady_clock::time_point _began;

    // True while add() runs on the dispatching thread.
    std::atomic<bool> _adding;
};

}

#endif
