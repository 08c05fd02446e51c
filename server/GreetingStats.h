#ifndef GREETING_STATS_H
#define GREETING_STATS_H

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace greeting
{

// What became of the server's greetings, for its metrics, its status line
// and its warnings. Written by the threads that answer greetings, read by
// whoever reports; every figure is a lone atomic, so a reader sees each one
// exact, though not all of them at one instant.
class GreetingStats final : public IceUtil::Shared
{
public:
    enum class Outcome
    {
        Immediate,      // answered at once (delay 0)
        Belated,        // answered after its delay
        Refused,        // cancelled at once: too many greetings wait
        CanceledAtStop, // cancelled because the server stops
        CallerGone,     // cancelled because its caller's connection closed
        Failed          // answered with any other exception
    };
    static constexpr std::size_t outcomes = 6;

    // Upper bounds of the histogram of greeting times, in seconds; a last
    // bucket without bound follows.
    static constexpr std::array<double, 12> bucketBounds{
        {0.001, 0.01, 0.1, 0.5, 1, 2.5, 5, 5.5, 10, 30, 60, 300}};

    struct Snapshot
    {
        std::int64_t waiting;
        std::array<std::uint64_t, outcomes> answered;
        // Cumulative, as the text format wants them; the last is the count.
        std::array<std::uint64_t, bucketBounds.size() + 1> buckets;
        double secondsSum;
    };

    GreetingStats();

    // A delayed greeting begins to wait.
    void waitingBegins();

    // A greeting has been answered after the time it took; delayed: it was
    // one that waitingBegins() counted.
    void answered(Outcome outcome, std::chrono::steady_clock::duration took, bool delayed);

    std::uint64_t count(Outcome outcome) const;
    std::int64_t waiting() const;
    Snapshot snapshot() const;

private:
    std::atomic<std::int64_t> _waiting;
    std::array<std::atomic<std::uint64_t>, outcomes> _answered;
    std::array<std::atomic<std::uint64_t>, bucketBounds.size() + 1> _buckets; // not cumulative
    std::atomic<std::uint64_t> _microsecondsSum;
};

using GreetingStatsPtr = IceUtil::Handle<GreetingStats>;

}

#endif
