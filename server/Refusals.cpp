/*
 * Counts refused greetings by reason and gathers bursts of them into single warnings. refused()
 * reports the first at once and holds back those that follow within a second of the last report.
 * No timer runs here, so what is held back is told by a later refusal or by flush().
 */
#include "Refusals.h"

#include "ConfigurationError.h"

namespace greeting
{

namespace
{

std::string
bound(std::size_t value)
{
    return value == 0 ? "no bound" : std::to_string(value);
}

}

Refusals::Refusals(const ConsolePtr& console, const std::string& program, std::size_t maxWaiting,
                   std::size_t maxWaitingPerConnection) :
    _console(console),
    _program(program),
    _maxWaiting(maxWaiting),
    _maxWaitingPerConnection(maxWaitingPerConnection),
    _total{0, 0},
    _unreported{0, 0},
    _reported(false)
{
}

void
Refusals::refused(Reason reason)
{
    IceUtil::Mutex::Lock lock(_mutex);
    ++_total[reason];
    ++_unreported[reason];
    // _lastReport means nothing until _reported is set. Refusals at 0, 0.3, 0.6 and 1.2 s give two
    // warnings, the first for 1 greeting and the second for 3.
    if(!_reported || Clock::now() - _lastReport >= std::chrono::seconds(1))
    {
        report();
    }
}

void
Refusals::flush()
{
    IceUtil::Mutex::Lock lock(_mutex);
    // Nothing held back, nothing said: a second flush() in a row stays silent.
    if(_unreported[QueueFull] + _unreported[ShareFull] > 0)
    {
        report();
    }
}

std::uint64_t
Refusals::total(Reason reason)
{
    IceUtil::Mutex::Lock lock(_mutex);
    return _total[reason];
}

// Call with _mutex held; it reads and resets the counts without locking.
void
Refusals::report()
{
    const std::uint64_t count = _unreported[QueueFull] + _unreported[ShareFull];
    // The console never waits, so this is said with the lock held: the lines keep their order.
    // A warning in the journal under the service unit.
    _console->error(journalPriority(4) + _program + ": refused " + std::to_string(count) +
                    (count == 1 ? " delayed greeting" : " delayed greetings") +
                    " with Demo::RequestCanceledException (" + std::to_string(_unreported[QueueFull]) +
                    " with Greeting.MaxWaiting=" + bound(_maxWaiting) + " waiting, " +
                    std::to_string(_unreported[ShareFull]) + " whose connection held its share, " +
                    "Greeting.MaxWaitingPerConnection=" + bound(_maxWaitingPerConnection) + "); " +
                    std::to_string(_total[QueueFull] + _total[ShareFull]) + " since the start");
    // Only the held-back counts start again; _total keeps growing for the "since the start"
    // figure.
    _unreported[QueueFull] = 0;
    _unreported[ShareFull] = 0;
    _lastReport = Clock::now();
    _reported = true;
}

}
