#ifndef REFUSALS_H
#define REFUSALS_H

#include "Console.h"
#include "GreetingEvents.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace greeting
{

// Says on standard error, as a warning, what the server refuses: delayed
// greetings beyond a bound, compressed requests, requests from pages of an
// origin not admitted (each origin named, with its count), TLS handshakes
// that failed, connections whose caller leaves too many replies unread,
// requests beyond the size limit. One line at once, then at most one a second for each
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
    // The bounds as configured, for the lines (0: no bound); the size limit
    // in KiB, as Ice.MessageSizeMax gives it.
    Refusals(const ConsolePtr& console, const std::string& program, std::size_t maxWaiting,
             std::size_t maxWaitingPerConnection, std::int64_t maxUnreadBytes = 0, std::int64_t messageSizeMax = 0);

    // The count of refusals for reason since the start is now total (a
    // reason that refuses: QueueFull, ShareFull, Compressed, Origin,
    // UnreadReplies, Oversized, Handshake; the others are never said).
    // Counts told out of order (by threads that raced) are taken as the
    // largest. origin: for Origin, the origin refused, as the page's browser
    // sent it. Never waits for the output.
    void counted(Reason reason, std::uint64_t total, const std::string& origin = std::string());

    // The origins a line names; the others refused since the line before are
    // counted together. (Any caller can send any number of made-up ones.)
    static constexpr std::size_t namedOrigins = 5;

    // Says what is not yet said.
    void flush();

private:
    using Clock = std::chrono::steady_clock;

    // The lines: the greetings' (both bounds), the compressed requests',
    // the origins', the connections closed for their unread replies, the
    // oversized requests'.
    enum Subject
    {
        Greetings = 0,
        CompressedRequests = 1,
        Origins = 2,
        Handshakes = 3,
        UnreadConnections = 4,
        OversizedRequests = 5
    };
    static constexpr std::size_t subjects = 6;

    // The line that says reason; subjects for a reason no line says.
    static std::size_t subjectOf(Reason reason);

    // With _mutex held.
    bool unsaid(Subject subject) const;
    // Refused for reason since the last line that said it.
    std::uint64_t unsaidCount(Reason reason) const;
    void report(Subject subject);
    std::string line(Subject subject) const;

    // Shared with the whole server; never empty.
    const ConsolePtr _console;
    const std::string _program;
    const std::size_t _maxWaiting;
    const std::size_t _maxWaitingPerConnection;
    const std::int64_t _maxUnreadBytes;
    const std::int64_t _messageSizeMax;

    // Guards the fields below.
    IceUtil::Mutex _mutex;
    // The largest count told, and the count the last line said, of each reason.
    std::array<std::uint64_t, reasons> _total;
    std::array<std::uint64_t, reasons> _said;
    Clock::time_point _lastReport[subjects];
    bool _reported[subjects];
    // The origins refused since the last line, in the order first seen, with
    // their counts: at most namedOrigins of them, the rest in _otherOrigins.
    std::vector<std::pair<std::string, std::uint64_t>> _origins;
    std::uint64_t _otherOrigins;
};

using RefusalsPtr = IceUtil::Handle<Refusals>;

}

#endif
