#ifndef REASONS_H
#define REASONS_H

#include "GreetingEvents.h"

#include <cstddef>
#include <iterator>

namespace greeting
{

// What the operations say of each reason a greeting or a request was not
// answered as asked (Reason, which the core hands): one row a reason, from
// which the counts, the refusal lines and the metrics page are all made.
// Adding a reason is one enumerator in GreetingEvents.h and one row here.

// The refusal lines: each says the reasons of one subject, "<verb> <count>
// <noun><words>", then each reason's words (with its count first where the
// subject has several reasons), then the count since the start.
struct SubjectRow
{
    const char* verb;
    const char* one;
    const char* many;
    const char* words;
};

enum class Subject
{
    Greetings,
    CompressedRequests,
    Origins,
    Handshakes,
    UnreadConnections,
    OversizedRequests,
    UnreadTotal,
    DispatchFailures,
    None // a reason no line says
};

constexpr SubjectRow subjectRows[] = {
    {"refused", "delayed greeting", "delayed greetings", " with Demo::RequestCanceledException:"},
    {"refused", "compressed request", "compressed requests", ""},
    {"refused", "request", "requests", ""},
    {"refused", "TLS connection", "TLS connections", ""},
    {"closed", "connection", "connections", ""},
    {"refused", "request", "requests", ""},
    {"closed", "connection", "connections", ""},
    {"answered", "request", "requests", ""},
};
constexpr std::size_t subjects = std::size(subjectRows);
static_assert(static_cast<std::size_t>(Subject::None) == subjects, "a row for every subject that a line says");

// The metrics page's families that count by reason: with a reason label for
// each of its rows, or (refused greetings, which the refusal lines say as one
// count) their sum alone. HELP: the family's words, then each row's, joined.
struct FamilyRow
{
    const char* name;
    const char* help;
    bool labelled;
};

enum class Family
{
    Refused,
    RequestsRefused,
    Cancelled,
    Dropped
};

constexpr FamilyRow familyRows[] = {
    {"greeting_refused_total", "Delayed greetings cancelled at once because ", false},
    {"greeting_requests_refused_total", "Requests refused before they reached the greeting, by reason: ", true},
    {"greeting_cancelled_total", "Delayed greetings cancelled, by reason: ", true},
    {"greeting_dropped_total", "Delayed greetings answered after their delay, the answer dropped, by reason: ", true},
};

struct ReasonRow
{
    Reason reason;
    // The page's label (reason="..."), and what it means in the family's HELP.
    const char* label;
    Family family;
    const char* help;
    // The line that says it, and its words there: %b stands for the value of
    // the setting bound names, with its noun (boundOne, boundMany) when given.
    Subject subject;
    const char* words;
    const char* bound;
    const char* boundOne;
    const char* boundMany;
};

constexpr ReasonRow reasonRows[] = {
    {Reason::Stop, "stop", Family::Cancelled, "the server stops", Subject::None, "", nullptr, nullptr, nullptr},
    {Reason::CallerGone, "caller_gone", Family::Cancelled, "the caller's connection closed", Subject::None, "",
     nullptr, nullptr, nullptr},
    {Reason::Dropped, "caller_gone", Family::Dropped,
     "the caller's connection closed while it waited (Greeting.CancelWhenCallerGone=0)", Subject::None, "", nullptr,
     nullptr, nullptr},
    {Reason::QueueFull, "queue_full", Family::Refused, "Greeting.MaxWaiting greetings waited already",
     Subject::Greetings, "because %b waited already (Greeting.MaxWaiting)", "Greeting.MaxWaiting", "greeting",
     "greetings"},
    {Reason::ShareFull, "share_full", Family::Refused,
     "their connection held its share (Greeting.MaxWaitingPerConnection)", Subject::Greetings,
     "because their connection had %b waiting already (Greeting.MaxWaitingPerConnection)",
     "Greeting.MaxWaitingPerConnection", "greeting", "greetings"},
    {Reason::Compressed, "compressed", Family::RequestsRefused, "Greeting.AcceptCompressed",
     Subject::CompressedRequests, "and closed the connection of each (Greeting.AcceptCompressed=1 would serve them)",
     nullptr, nullptr, nullptr},
    {Reason::Origin, "origin", Family::RequestsRefused, "a web page's origin that Greeting.Origins does not list",
     Subject::Origins, "from web pages whose origin Greeting.Origins does not list, with Ice::ObjectNotExistException:",
     nullptr, nullptr, nullptr},
    {Reason::UnreadReplies, "unread_replies", Family::RequestsRefused,
     "a connection closed: the replies its caller left unread held more than Greeting.MaxUnreadBytes",
     Subject::UnreadConnections,
     "forcefully whose caller left replies unread that held more than %b bytes of the server's memory "
     "(Greeting.MaxUnreadBytes)",
     "Greeting.MaxUnreadBytes", nullptr, nullptr},
    {Reason::UnreadTotal, "unread_total", Family::RequestsRefused,
     "a connection closed: it held the most unread replies when those of all together held more than "
     "Greeting.MaxUnreadBytesTotal",
     Subject::UnreadTotal,
     "forcefully that held the most unread replies when those of all connections together held more than %b "
     "bytes of the server's memory (Greeting.MaxUnreadBytesTotal)",
     "Greeting.MaxUnreadBytesTotal", nullptr, nullptr},
    {Reason::Oversized, "oversized", Family::RequestsRefused, "beyond Ice.MessageSizeMax", Subject::OversizedRequests,
     "larger than %b KiB (Ice.MessageSizeMax) and closed the connection of each", "Ice.MessageSizeMax", nullptr,
     nullptr},
    {Reason::Handshake, "handshake", Family::RequestsRefused,
     "a TLS handshake that failed: the caller's certificate, IceSSL.CAs and IceSSL.VerifyPeer", Subject::Handshakes,
     "whose handshake failed, most likely for the caller's certificate: the server checks it against the authority "
     "of IceSSL.CAs, and with IceSSL.VerifyPeer=2 refuses a caller without one",
     nullptr, nullptr, nullptr},
    {Reason::DispatchFailed, "dispatch_failed", Family::RequestsRefused,
     "answered with an exception of the middleware's as its dispatch failed (malformed, a wrong encoding, an "
     "unknown operation)",
     Subject::DispatchFailures, "with an exception of the middleware's, as their dispatch failed:", nullptr, nullptr,
     nullptr},
};

// How many reasons there are: the table's rows.
constexpr std::size_t reasons = std::size(reasonRows);

// The reason's place in a table of counts by reason, and its row.
constexpr std::size_t
indexOf(Reason reason)
{
    return static_cast<std::size_t>(reason);
}

constexpr const ReasonRow&
rowOf(Reason reason)
{
    return reasonRows[indexOf(reason)];
}

constexpr const SubjectRow&
rowOf(Subject subject)
{
    return subjectRows[static_cast<std::size_t>(subject)];
}

constexpr const FamilyRow&
rowOf(Family family)
{
    return familyRows[static_cast<std::size_t>(family)];
}

// Each row in its reason's place (the counts are indexed so).
constexpr bool
rowsInOrder()
{
    for(std::size_t i = 0; i < reasons; ++i)
    {
        if(indexOf(reasonRows[i].reason) != i)
        {
            return false;
        }
    }
    return true;
}
static_assert(rowsInOrder(), "reasonRows holds one row for each Reason, in the enumeration's order");

// Every reason has a row: the switch names every enumerator (leaving one
// out fails the build), so the enumerators are counted, and a Reason added
// without its row fails the assertion below.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr bool
isReason(std::size_t value)
{
    switch(static_cast<Reason>(value))
    {
    case Reason::Stop:
    case Reason::CallerGone:
    case Reason::Dropped:
    case Reason::QueueFull:
    case Reason::ShareFull:
    case Reason::Compressed:
    case Reason::Origin:
    case Reason::UnreadReplies:
    case Reason::UnreadTotal:
    case Reason::Oversized:
    case Reason::Handshake:
    case Reason::DispatchFailed:
        return true;
    }
    return false;
}
#pragma GCC diagnostic pop

constexpr std::size_t
enumerators()
{
    std::size_t n = 0;
    while(isReason(n))
    {
        ++n;
    }
    return n;
}
static_assert(enumerators() == reasons, "reasonRows holds a row for every Reason");

}

#endif
