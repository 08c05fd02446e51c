#ifndef VANISHED_CALLERS_H
#define VANISHED_CALLERS_H

#include <IceUtil/Timer.h>

#include <set>

namespace greeting
{

// Callers whose host has vanished (a cut link, a host gone without a word)
// taken for gone: every second, on a timer thread of its own for the lifetime
// of the object, each connection the adapters accepted is given the bound of
// Greeting.CallerGoneAfter on what it leaves unacknowledged
// (AcceptedSockets::boundUnacknowledged). The server's heartbeats keep
// something unacknowledged on such a connection, so the system closes it
// once the bound is over; its greetings are then cancelled where
// Greeting.CancelWhenCallerGone says so. A connection is bounded within a
// second of being accepted.
class VanishedCallers final
{
public:
    // A bound of zero takes nobody for gone: no timer.
    VanishedCallers(const std::set<int>& ports, int milliseconds);
    ~VanishedCallers();

    VanishedCallers(const VanishedCallers&) = delete;
    VanishedCallers& operator=(const VanishedCallers&) = delete;

private:
    IceUtil::TimerPtr _timer;
};

}

#endif
