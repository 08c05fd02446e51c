#ifndef REFUSALS_H
#define REFUSALS_H

#include "Console.h"

#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace greeting
{

// Counts the delayed greetings that the work queue refuses because a bound is
// reached, and says so on standard error: at most one line a second, with
// the count since the line before. What is refused after the last line is
// said at the next refusal a second later, or when the server stops.
class Refusals final : public IceUtil::Shared
{
public:
    enum Reason
    {
        QueueFull = 0,  // Greeting.MaxWaiting greetings wait in all
        ShareFull = 1   // the caller's connection holds its share, Greeting.MaxWaitingPerConnection
    };

    // The bounds as configured, for the report (0: no bound).
    Refusals(const ConsolePtr& console, const std::string& program, std::size_t maxWaiting,
             std::size_t maxWaitingPerConnection);

    // Never waits.
    void refused(Reason reason);

    // Says what is not yet said.
    void flush();

    // Refused since the start, for each reason.
    std::uint64_t total(Reason reason);

private:
    using Clock = std::chrono::steady_clock;

    // With _mutex held.
    void report();

    // Shared with the whole server; never empty.
    const ConsolePtr _console;
    const std::string _program;
    const std::size_t _maxWaiting;
    const std::size_t _maxWaitingPerConnection;

    // Guards the fields below.
    IceUtil::Mutex _mutex;
    std::uint64_t _total[2];
    std::uint64_t _unreported[2];
    Clock::time_point _lastReport;
    bool _reported;
};

using RefusalsPtr = IceUtil::Handle<Refusals>;

}

#endif
