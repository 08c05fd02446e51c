#ifndef GREETING_STATS_H
#define GREETING_STATS_H

#include "GreetingEvents.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace greeting
{

class Refusals;

// What became of the server's greetings, and of the requests refused before
// they reached one: the one count of each fact, which the metrics page, the
// status line, the refusal warnings and the stop's report all read. Written
// by the threads that answer greetings (through GreetingEvents) and by the
// checks in front of the greeting; every figure is a lone atomic, so a reader
// sees each one exact, though not all of them at one instant.
class GreetingStats final : public GreetingEvents
{
public:
    enum class Outcome
    {
        Immediate,        // answered at once (delay 0)
        Belated,          // answered after its delay
        RefusedQueueFull, // cancelled at once: Greeting.MaxWaiting greetings wait
        RefusedShareFull, // cancelled at once: its connection holds its share
        CanceledAtStop,   // cancelled because the server stops
        CallerGone,       // cancelled because its caller's connection closed
        Failed            // the dispatch ended in an exception of its own
    };
    static constexpr std::size_t outcomes = 7;

    // Requests refused before any greeting is dispatched.
    enum class Request
    {
        Compressed,    // compressed by its caller (Greeting.AcceptCompressed)
        Origin,        // from a page of an origin not admitted (Greeting.Origins)
        UnreadReplies, // a connection closed: its caller left Greeting.MaxUnreadBytes unread
        Oversized,     // larger than Ice.MessageSizeMax: its connection closed
        Handshake      // a TLS connection whose handshake failed (IceSSL.CAs, IceSSL.VerifyPeer)
    };
    static constexpr std::size_t requests = 5;

    // Upper bounds of the histogram of greeting times, in seconds; a last
    // bucket without bound follows.
    static constexpr std::array<double, 12> bucketBounds{
        {0.001, 0.01, 0.1, 0.5, 1, 2.5, 5, 5.5, 10, 30, 60, 300}};

    struct Snapshot
    {
        std::int64_t waiting;
        std::array<std::uint64_t, outcomes> answered;
        std::array<std::uint64_t, requests> refusedRequests;
        // Cumulative, as the text format wants them; the last is the count.
        std::array<std::uint64_t, bucketBounds.size() + 1> buckets;
        double secondsSum;
    };

    // refusals, when given, is told each refusal's new count, to say it on
    // the console.
    GreetingStats();
    explicit GreetingStats(const IceUtil::Handle<Refusals>& refusals);
    ~GreetingStats() override;

    void waitingBegins() override;
    void answered(bool delayed, Duration took) override;
    void canceled(Cancel reason, Duration took) override;
    void failed(bool delayed, Duration took) override;

    // A request refused before it reached the greeting; origin: for Origin,
    // the origin refused.
    void refused(Request request, const std::string& origin = std::string());

    std::uint64_t count(Outcome outcome) const;
    std::uint64_t count(Request request) const;
    // Delayed greetings refused for a bound, both bounds together.
    std::uint64_t refusedGreetings() const;
    std::int64_t waiting() const;
    Snapshot snapshot() const;

private:
    // One greeting's end: its count, its time, and the waiting gauge.
    // Returns the outcome's new count.
    std::uint64_t ended(Outcome outcome, Duration took, bool delayed);

    // Shared with the server; may be empty.
    const IceUtil::Handle<Refusals> _refusals;

    std::atomic<std::int64_t> _waiting;
    std::array<std::atomic<std::uint64_t>, outcomes> _answered;
    std::array<std::atomic<std::uint64_t>, requests> _refusedRequests;
    std::array<std::atomic<std::uint64_t>, bucketBounds.size() + 1> _buckets; // not cumulative
    std::atomic<std::uint64_t> _microsecondsSum;
};

using GreetingStatsPtr = IceUtil::Handle<GreetingStats>;

}

#endif
