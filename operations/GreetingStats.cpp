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
    for(auto& count : _answered)
    {
        count = 0;
    }
    for(auto& count : _refusedRequests)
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
    ended(delayed ? Outcome::Belated : Outcome::Immediate, took, delayed);
}

void
GreetingStats::canceled(Cancel reason, Duration took)
{
    switch(reason)
    {
    case Cancel::Stop:
        ended(Outcome::CanceledAtStop, took, true);
        break;
    case Cancel::CallerGone:
        ended(Outcome::CallerGone, took, true);
        break;
    case Cancel::QueueFull:
    case Cancel::ShareFull:
    {
        const bool queueFull = reason == Cancel::QueueFull;
        const std::uint64_t total =
            ended(queueFull ? Outcome::RefusedQueueFull : Outcome::RefusedShareFull, took, true);
        if(_refusals)
        {
            _refusals->counted(queueFull ? Refusals::QueueFull : Refusals::ShareFull, total);
        }
    }
        break;
    }
}

void
GreetingStats::failed(bool delayed, Duration took)
{
    ended(Outcome::Failed, took, delayed);
}

namespace
{

Refusals::Kind
kindOf(GreetingStats::Request request)
{
    switch(request)
    {
    case GreetingStats::Request::Compressed:
        return Refusals::Compressed;
    case GreetingStats::Request::Origin:
        return Refusals::Origin;
    case GreetingStats::Request::UnreadReplies:
        return Refusals::UnreadReplies;
    case GreetingStats::Request::Oversized:
        return Refusals::Oversized;
    case GreetingStats::Request::Handshake:
        break;
    }
    return Refusals::Handshake;
}

}

void
GreetingStats::refused(Request request, const std::string& origin)
{
    const std::uint64_t total = ++_refusedRequests[static_cast<std::size_t>(request)];
    if(_refusals)
    {
        _refusals->counted(kindOf(request), total, origin);
    }
}

std::uint64_t
GreetingStats::ended(Outcome outcome, Duration took, bool delayed)
{
    if(delayed)
    {
        --_waiting;
    }
    const std::uint64_t total = ++_answered[static_cast<std::size_t>(outcome)];

    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t bucket = 0;
    while(bucket < bucketBounds.size() && seconds > bucketBounds[bucket])
    {
        ++bucket;
    }
    ++_buckets[bucket];
    _microsecondsSum += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    return total;
}

std::uint64_t
GreetingStats::count(Outcome outcome) const
{
    return _answered[static_cast<std::size_t>(outcome)];
}

std::uint64_t
GreetingStats::count(Request request) const
{
    return _refusedRequests[static_cast<std::size_t>(request)];
}

std::uint64_t
GreetingStats::refusedGreetings() const
{
    return count(Outcome::RefusedQueueFull) + count(Outcome::RefusedShareFull);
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
    for(std::size_t i = 0; i < requests; ++i)
    {
        s.refusedRequests[i] = _refusedRequests[i];
    }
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
