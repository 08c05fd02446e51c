#ifndef GREETING_EVENTS_H
#define GREETING_EVENTS_H

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <chrono>

namespace greeting
{

// Why a greeting or a request was not answered as asked: its one name in the
// queue, the counts, the warnings, the metrics page and the tests. What the
// operations count and say of each is its row in their table of reasons
// (operations/Reasons.h), which a new reason needs too.
enum class Reason
{
    // A delayed greeting cancelled with Demo::RequestCanceledException
    // after it waited (or as it came, for Stop):
    Stop,       // the server stops (or had stopped when it came)
    CallerGone, // its caller's connection closed while it waited
    // A delayed greeting that waited its delay and was answered into its
    // caller's connection, which had closed meanwhile (the middleware drops
    // the answer):
    Dropped,
    // A delayed greeting refused at once, with the same exception:
    QueueFull, // Greeting.MaxWaiting greetings wait already
    ShareFull, // its connection holds its share, Greeting.MaxWaitingPerConnection
    // A request refused before it reached the greeting:
    Compressed,    // compressed by its caller (Greeting.AcceptCompressed)
    Origin,        // from a page of an origin not admitted (Greeting.Origins)
    UnreadReplies, // a connection closed: its caller's unread replies held Greeting.MaxUnreadBytes
    UnreadTotal,   // a connection closed: it held the most when all held Greeting.MaxUnreadBytesTotal
    Oversized,     // larger than Ice.MessageSizeMax: its connection closed
    Handshake,     // a TLS connection whose handshake failed (IceSSL.CAs, IceSSL.VerifyPeer)
    DispatchFailed // answered with an exception of the middleware's: malformed, a wrong encoding, an unknown operation
};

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

    // A delayed greeting has been dispatched and is on its way to the queue;
    // exactly one of canceled(), answered(true, ...) or failed(true, ...) follows.
    virtual void waitingBegins() = 0;

    // Answered normally: at once (delayed false) or after its delay.
    virtual void answered(bool delayed, Duration took) = 0;

    // A delayed greeting cancelled, and why: Stop, CallerGone, QueueFull or
    // ShareFull; or, for Dropped, answered after its delay to a caller gone.
    virtual void canceled(Reason reason, Duration took) = 0;

    // The dispatch ended in an exception of its own, which the middleware
    // sends to the caller.
    virtual void failed(bool delayed, Duration took) = 0;
};

using GreetingEventsPtr = IceUtil::Handle<GreetingEvents>;

}

#endif
