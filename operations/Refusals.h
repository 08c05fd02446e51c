#ifndef REFUSALS_H
#define REFUSALS_H

#include "Console.h"
#include "Reasons.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace greeting
{

// Says on standard error, as a warning, what the server refuses: delayed
// greetings beyond a bound, compressed requests, requests from pages of an
// origin not admitted (each origin named, with its count), TLS handshakes
// that failed, connections whose caller leaves too many replies unread,
// requests beyond the size limit: each line's words are its reasons' rows
// (Reasons.h). One line at once, then at most one a second for each
// subject, with the count since the line before and since the start. What
// is refused after a line is said at the next refusal a second later, or at
// flush() when the server stops.
//
// It keeps no count of its own: whoever counts a refusal (GreetingStats)
// tells it the new count, so the lines say the same figures as the metrics
// page.
class Refusals final : public IceUtil::Shared
{
public:
    // The values of the settings that the lines name (each reason's row says
    // which: Greeting.MaxWaiting, Ice.MessageSizeMax in KiB...); one left
    // out is said as 0.
    using Bounds = std::map<std::string, std::int64_t>;

    Refusals(const ConsolePtr& console, const std::string& program, const Bounds& bounds);

    // The count of refusals for reason since the start is now total (a
    // reason whose row names a subject; the others are never said). Counts
    // told out of order (by threads that raced) are taken as the largest.
    // detail: for Origin, the origin refused, as the page's browser sent it;
    // for DispatchFailed, the exception's name. Never waits for the output.
    void counted(Reason reason, std::uint64_t total, const std::string& detail = std::string());

    // The origins (and the exceptions) a line names; the others since the
    // line before are counted together. (Any caller can send any number of
    // made-up origins.)
    static constexpr std::size_t namedOrigins = 5;

    // Says what is not yet said.
    void flush();

private:
    using Clock = std::chrono::steady_clock;

    // With _mutex held.
    bool unsaid(Subject subject) const;
    // Refused for reason since the last line that said it.
    std::uint64_t unsaidCount(Reason reason) const;
    void report(Subject subject);
    std::string line(Subject subject) const;
    // A reason's words in its line, its bound's value in them.
    std::string words(const ReasonRow& row) const;

    // Shared with the whole server; never empty.
    const ConsolePtr _console;
    const std::string _program;
    const Bounds _bounds;

    // Guards the fields below.
    IceUtil::Mutex _mutex;
    // The largest count told, and the count the last line said, of each reason.
    std::array<std::uint64_t, reasons> _total;
    std::array<std::uint64_t, reasons> _said;
    Clock::time_point _lastReport[subjects];
    bool _reported[subjects];
    // For the subjects whose lines name details (the origins, the dispatch's
    // exceptions): those since the last line, in the order first seen, with
    // their counts: at most namedOrigins of them, the rest in others.
    struct Named
    {
        std::vector<std::pair<std::string, std::uint64_t>> names;
        std::uint64_t others = 0;
    };
    std::array<Named, subjects> _named;
};

using RefusalsPtr = IceUtil::Handle<Refusals>;

}

#endif
