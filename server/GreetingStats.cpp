/*
 * Keeps the figures in separate atomics, so that threads answering greetings never wait for each
 * other or for a reader. A delayed greeting must pass through waitingBegins() before answered()
 * with delayed true, which takes it off the waiting count again. Each time taken is counted in one
 * bucket only; snapshot() does the adding up.
 */
#include "GreetingStats.h"

namespace greeting
{

GreetingStats::GreetingStats() :
    _waiting(0),
    _microsecondsSum(0)
{
    for(auto& count : _answered)
    {
        count = 0;
    }
    for(auto& count : _buckets)
    {
        count = 0;
    }
}

void
GreetingStats::waitingBegins()
{
    ++_waiting;
}

void
GreetingStats::answered(Outcome outcome, std::chrono::steady_clock::duration took, bool delayed)
{
    if(delayed)
    {
        --_waiting;
    }
    ++_answered[static_cast<std::size_t>(outcome)];

    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t bucket = 0;
    // A bound belongs to its own bucket: 0.5 s stops at index 3, 0.7 s at index 4, and 400 s
    // passes every bound and lands in the last, index 12.
    while(bucket < bucketBounds.size() && seconds > bucketBounds[bucket])
    {
        ++bucket;
    }
    ++_buckets[bucket];
    _microsecondsSum += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

std::uint64_t
GreetingStats::count(Outcome outcome) const
{
    return _answered[static_cast<std::size_t>(outcome)];
}

std::int64_t
GreetingStats::waiting() const
{
    return _waiting;
}

GreetingStats::Snapshot
GreetingStats::snapshot() const
{
    Snapshot s;
    s.waiting = _waiting;
    for(std::size_t i = 0; i < outcomes; ++i)
    {
        s.answered[i] = _answered[i];
    }
    // Counts of 2, 0, 3 become 2, 2, 5.
    std::uint64_t cumulative = 0;
    for(std::size_t i = 0; i < _buckets.size(); ++i)
    {
        cumulative += _buckets[i];
        s.buckets[i] = cumulative;
    }
    s.secondsSum = static_cast<double>(_microsecondsSum.load()) / 1e6;
    return s;
}

}
