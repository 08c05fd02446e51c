#ifndef GREETING_STATS_H
#define GREETING_STATS_H

#include "GreetingEvents.h"
#include "Reasons.h"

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
    // How a greeting that was not refused nor cancelled ended (for those,
    // see Reason).
    enum class Outcome
    {
        Immediate, // answered at once (delay 0)
        Belated,   // answered after its delay
        Failed     // the dispatch ended in an exception of its own
    };
    static constexpr std::size_t outcomes = 3;

    // The upper limits of the histogram's buckets of greeting times, in
    // seconds (the page's le); a last bucket without a limit follows.
    static constexpr std::array<double, 12> bucketLimits{
        {0.001, 0.01, 0.1, 0.5, 1, 2.5, 5, 5.5, 10, 30, 60, 300}};

    using CountsByReason = std::array<std::uint64_t, reasons>;

    // Delayed greetings refused for a bound, all bounds together (the reasons
    // of the family greeting_refused_total), of counts by reason.
    static std::uint64_t refusedGreetings(const CountsByReason& byReason);

    struct Snapshot
    {
        std::int64_t waiting;
        std::array<std::uint64_t, outcomes> byOutcome;
        // Greetings cancelled or refused, and requests refused.
        CountsByReason byReason;
        // Cumulative, as the text format wants them; the last is the count.
        std::array<std::uint64_t, bucketLimits.size() + 1> buckets;
        double secondsSum;
    };

    // refusals, when given, is told each refusal's new count, to say it on
    // the console.
    GreetingStats();
    explicit GreetingStats(const IceUtil::Handle<Refusals>& refusals);
    ~GreetingStats() override;

    void waitingBegins() override;
    void answered(bool delayed, Duration took) override;
    void canceled(Reason reason, Duration took) override;
    void failed(bool delayed, Duration took) override;

    // A request refused before it reached the greeting (a reason of the
    // family greeting_requests_refused_total); origin: for Origin, the
    // origin refused.
    void refused(Reason reason, const std::string& origin = std::string());

    std::uint64_t count(Outcome outcome) const;
    std::uint64_t count(Reason reason) const;
    // Delayed greetings refused for a bound, both bounds together.
    std::uint64_t refusedGreetings() const;
    std::int64_t waiting() const;
    Snapshot snapshot() const;

private:
    // One greeting's end: its time and the waiting gauge.
    void ended(Duration took, bool delayed);

    // Shared with the server; may be empty.
    const IceUtil::Handle<Refusals> _refusals;

    std::atomic<std::int64_t> _waiting;
    std::array<std::atomic<std::uint64_t>, outcomes> _byOutcome;
    std::array<std::atomic<std::uint64_t>, reasons> _byReason;
    std::array<std::atomic<std::uint64_t>, bucketLimits.size() + 1> _buckets; // not cumulative
    std::atomic<std::uint64_t> _microsecondsSum;
};

using GreetingStatsPtr = IceUtil::Handle<GreetingStats>;

}

#endif
