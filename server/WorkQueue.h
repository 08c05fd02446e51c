#ifndef WORK_QUEUE_H
#define WORK_QUEUE_H

#include "GreetingEvents.h"
#include "Output.h"

#include <Hello.h>
#include <Ice/Connection.h>
#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Thread.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>

namespace greeting
{

// What the queue holds at most, and whether a departed caller's greetings
// leave it (read from the server's settings, once, by its operations).
struct QueueLimits
{
    // Greetings that may wait, from all callers (0: no bound).
    std::size_t maxWaiting;
    // Of those, from one connection (0: no bound).
    std::size_t maxWaitingPerConnection;
    // Whether a greeting leaves the queue, cancelled, as its caller's
    // connection closes.
    bool cancelWhenCallerGone;
};

// The server's delayed greetings. Each greeting waits here, holding no
// dispatch thread, until the queue's own thread has waited out its delay and
// answered it. Delays run one after another, in arrival order; a greeting's
// delay begins when the one before it has been answered.
//
// A greeting whose caller's connection has closed waits its turn and delay
// like any other and is answered into the closed connection (the middleware
// drops the reply), unless the queue is made to cancelWhenCallerGone: then it
// leaves the queue at once, cancelled, as its connection closes. At most
// maxWaiting greetings wait, and at most maxWaitingPerConnection of them from
// one connection (0: no bound); one more is cancelled at once (QueueLimits). After
// destroy() every greeting still waiting, and every greeting added later, is
// answered with Demo::RequestCanceledException. Every callback handed to
// add() is answered exactly once, and each answer is told to events first,
// with the reason of a cancellation: the queue is the one that knows it.
class WorkQueue final : public IceUtil::Thread
{
public:
    WorkQueue(const OutputPtr& output, const GreetingEventsPtr& events, const QueueLimits& limits);

    // The thread body; started by the server before its adapter is active.
    void run() override;

    // Queues a greeting to be answered after delay milliseconds; a negative
    // delay is waited out as no time at all. Cancels it at once when the
    // queue is stopped, full, or holds the connection's share. The
    // connection, when there is one, is the caller's: its share is counted
    // by it, and with cancelWhenCallerGone its closing removes the caller's
    // greetings.
    void add(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
             const Ice::ConnectionPtr& connection = nullptr);

    // Stops the queue. The thread then cancels what waits and ends; join it
    // to know that every waiting greeting has been answered.
    void destroy();

    // Removes the greetings that came over connection, which has closed
    // (only with cancelWhenCallerGone, where the connection tells it).
    void callerGone(const Ice::ConnectionPtr& connection);

private:
    using Clock = std::chrono::steady_clock;

    struct CallbackEntry
    {
        Demo::AMD_Hello_sayHelloPtr callback;
        int delay;
        Ice::ConnectionPtr connection;
        Clock::time_point added;
    };

    // Tells events, then answers one greeting: normally, or cancelled for
    // reason. An answer that throws is reported on standard error and does
    // not stop the queue. Called with _monitor released.
    void answer(const CallbackEntry& entry);
    void cancel(const CallbackEntry& entry, Reason reason);
    void send(const CallbackEntry& entry, bool canceled);

    // Whether the entry's caller's connection has closed.
    static bool callerLeft(const CallbackEntry& entry);

    // With _monitor held: the entry has left the queue, and its connection
    // is watched for one greeting fewer.
    void unwatch(const CallbackEntry& entry);

    // Shared with the servant; the thread prints to it with no lock held.
    const OutputPtr _output;
    // Where every outcome is told; shared with the servant.
    const GreetingEventsPtr _events;

    const std::size_t _maxWaiting;
    const std::size_t _maxWaitingPerConnection;
    const bool _cancelWhenCallerGone;

    // Guards the fields below. Only the queue's thread ever waits on it. No
    // answer is given and nothing printed while it is held.
    IceUtil::Monitor<IceUtil::Mutex> _monitor;

    // The waiting greetings, first in, first out. Each entry keeps its
    // callback alive until answered.
    std::list<CallbackEntry> _entries;

    // The callers' connections that have greetings waiting, with how many:
    // a connection is here from its first waiting greeting until its last
    // has left (or, with _cancelWhenCallerGone, until it closes). Each is
    // given its close callback, where one is wanted, as it comes in.
    std::map<Ice::ConnectionPtr, std::size_t> _watched;

    // When the first entry's delay is over; set once it is first in line.
    Clock::time_point _headDue;
    bool _headTimed;

    // Set by the first destroy() and never cleared.
    bool _stopped;
};

using WorkQueuePtr = IceUtil::Handle<WorkQueue>;

}

#endif
