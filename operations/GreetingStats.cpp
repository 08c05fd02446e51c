/*
 * Keeps the figures about greetings as separate atomics. A delayed greeting enters with
 * waitingBegins() and leaves through answered(), canceled() or failed(), which all call ended() to
 * lower the gauge and file the time; refused() only counts its reason. canceled() and refused()
 * pass the new total on to _refusals, when there is one, and snapshot() copies the figures for a
 * reader.
 */
#include "GreetingStats.h"

#include "Refusals.h"

namespace greeting
{

GreetingStats::GreetingStats() :
    GreetingStats(nullptr)
{
}

GreetingStats::~GreetingStats() = default;

GreetingStats::GreetingStats(const RefusalsPtr& refusals) :
    _refusals(refusals),
    _waiting(0),
    _microsecondsSum(0)
{
    // Before C++20 a default-constructed std::atomic has no defined value, so each element is set
    // by hand.
    for(auto& count : _byOutcome)
    {
        count = 0;
    }
    for(auto& count : _byReason)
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
GreetingStats::answered(bool delayed, Duration took)
{
    ++_byOutcome[static_cast<std::size_t>(delayed ? Outcome::Belated : Outcome::Immediate)];
    ended(took, delayed);
}

void
GreetingStats::canceled(Reason reason, Duration took)
{
    const std::uint64_t total = ++_byReason[indexOf(reason)];
    // Always as delayed: waitingBegins() must have come before, or the gauge would fall too low.
    ended(took, true);
    // Refusals says only the reasons that a line says.
    if(_refusals)
    {
        _refusals->counted(reason, total);
    }
}

void
GreetingStats::failed(bool delayed, Duration took)
{
    ++_byOutcome[static_cast<std::size_t>(Outcome::Failed)];
    ended(took, delayed);
}

void
GreetingStats::refused(Reason reason, const std::string& origin)
{
    // Taking the increment's own result gives two threads that refuse at once different totals.
    const std::uint64_t total = ++_byReason[indexOf(reason)];
    if(_refusals)
    {
        _refusals->counted(reason, total, origin);
    }
}

void
GreetingStats::ended(Duration took, bool delayed)
{
    if(delayed)
    {
        --_waiting;
    }
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t bucket = 0;
    // A limit belongs to its bucket: 0.5 s goes to index 3, 0.7 s to index 4 (limit 1), and 400 s
    // to index 12, the one without a limit.
    while(bucket < bucketLimits.size() && seconds > bucketLimits[bucket])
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
    return _byOutcome[static_cast<std::size_t>(outcome)];
}

std::uint64_t
GreetingStats::count(Reason reason) const
{
    return _byReason[indexOf(reason)];
}

std::uint64_t
GreetingStats::refusedGreetings(const CountsByReason& byReason)
{
    std::uint64_t sum = 0;
    for(const ReasonRow& row : reasonRows)
    {
        if(row.family == Family::Refused)
        {
            sum += byReason[indexOf(row.reason)];
        }
    }
    return sum;
}

std::uint64_t
GreetingStats::refusedGreetings() const
{
    return refusedGreetings(snapshot().byReason);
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
        s.byOutcome[i] = _byOutcome[i];
    }
    for(std::size_t i = 0; i < reasons; ++i)
    {
        s.byReason[i] = _byReason[i];
    }
    std::uint64_t cumulative = 0;
    for(std::size_t i = 0; i < _buckets.size(); ++i)
    {
        // Counts of 3, 0 and 2 become 3, 3 and 5.
        cumulative += _buckets[i];
        s.buckets[i] = cumulative;
    }
    s.secondsSum = static_cast<double>(_microsecondsSum.load()) / 1e6;
    return s;
}

}
