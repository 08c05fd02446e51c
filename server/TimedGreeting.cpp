/*
 * Stands between whoever answers a greeting and the middleware's callback: each of the three
 * answer methods records an outcome first, then passes the answer on. A delayed greeting is
 * counted as waiting on construction, and queue() hands this object itself to the work queue as
 * the callback.
 */
#include "TimedGreeting.h"

namespace greeting
{

TimedGreeting::TimedGreeting(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                             const GreetingStatsPtr& stats, const WorkQueuePtr& workQueue) :
    _callback(callback),
    _delay(delay),
    _delayed(delay != 0),
    _stats(stats),
    _workQueue(workQueue),
    _began(std::chrono::steady_clock::now()),
    _adding(false)
{
    if(_delayed)
    {
        _stats->waitingBegins();
    }
}

void
TimedGreeting::queue(const Ice::ConnectionPtr& connection)
{
    // add() answers a refused greeting before it returns, so ice_exception() runs with the flag
    // set and records Refused, not CallerGone.
    _adding = true;
    _workQueue->add(this, _delay, connection);
    _adding = false;
}

void
TimedGreeting::ice_response()
{
    // A delay of 0 is Immediate; 500 is Belated, and so is -1.
    record(_delayed ? GreetingStats::Outcome::Belated : GreetingStats::Outcome::Immediate);
    _callback->ice_response();
}

void
TimedGreeting::ice_exception(const std::exception& ex)
{
    if(dynamic_cast<const Demo::RequestCanceledException*>(&ex))
    {
        // The queue answers with no lock of its own held, so asking it here
        // cannot deadlock. Its stop flag is set before it cancels anything.
        if(_workQueue->stopped())
        {
            record(GreetingStats::Outcome::CanceledAtStop);
        }
        else
        {
            record(_adding ? GreetingStats::Outcome::Refused : GreetingStats::Outcome::CallerGone);
        }
    }
    else
    {
        record(GreetingStats::Outcome::Failed);
    }
    _callback->ice_exception(ex);
}

void
TimedGreeting::ice_exception()
{
    record(GreetingStats::Outcome::Failed);
    _callback->ice_exception();
}

void
TimedGreeting::record(GreetingStats::Outcome outcome)
{
    _stats->answered(outcome, std::chrono::steady_clock::now() - _began, _delayed);
}

}
