#ifndef GREETING_EVENTS_H
#define GREETING_EVENTS_H

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <chrono>

namespace greeting
{

// What the greeting core tells the server's operations (its figures, its
// warnings) about each greeting: its outcome, the reason of a cancellation,
// and how long it took. The servant and the work queue call it where the fact
// happens, each fact once; the operations side counts and reports only what
// it is told here, and never asks the core for its state.
//
// Called from the dispatch threads and the work queue's thread, with no lock
// of the core held: an implementation may take locks of its own but must not
// call back into the core.
class GreetingEvents : public IceUtil::Shared
{
public:
    using Duration = std::chrono::steady_clock::duration;

    // Why a delayed greeting was answered with Demo::RequestCanceledException.
    enum class Cancel
    {
        Stop,      // the server stops (or had stopped when it came)
        QueueFull, // refused: Greeting.MaxWaiting greetings wait already
        ShareFull, // refused: its connection holds its share, Greeting.MaxWaitingPerConnection
        CallerGone // its caller's connection closed while it waited
    };

    // A delayed greeting has been dispatched and is on its way to the queue;
    // exactly one of canceled(), answered(true, ...) or failed(true, ...) follows.
    virtual void waitingBegins() = 0;

    // Answered normally: at once (delayed false) or after its delay.
    virtual void answered(bool delayed, Duration took) = 0;

    // A delayed greeting cancelled, and why.
    virtual void canceled(Cancel reason, Duration took) = 0;

    // The dispatch ended in an exception of its own, which the middleware
    // sends to the caller.
    virtual void failed(bool delayed, Duration took) = 0;
};

using GreetingEventsPtr = IceUtil::Handle<GreetingEvents>;

}

#endif
