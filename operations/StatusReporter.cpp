/*
 * Compares two running figures, the waiting greetings and the dropped console lines, with the
 * values it last reported, and speaks only when one differs. The constructor puts a Report on a
 * timer, whose ticks call report(true); the destructor ends the timer and then calls report(false)
 * itself. Because the two never overlap, the remembered figures need no lock.
 */
#include "StatusReporter.h"

#include "Readiness.h"

#include <sstream>

namespace greeting
{

namespace
{

// Runs on the timer's thread only; its last figures are its own.
class Report final : public IceUtil::TimerTask
{
public:
    Report(const GreetingStatsPtr& stats, const ConsolePtr& console, const Ice::LoggerPtr& logger) :
        _stats(stats),
        _console(console),
        _logger(logger),
        _waiting(0),
        _dropped(0)
    {
    }

    void runTimerTask() override
    {
        report(true);
    }

    // withStatus: the status line too, not only the warnings.
    void report(bool withStatus)
    {
        const std::int64_t waiting = _stats->waiting();
        // _waiting starts at 0, so no status line goes out until a tick finds a greeting waiting.
        // One that comes and goes between two ticks leaves no trace.
        if(withStatus && waiting != _waiting)
        {
            _waiting = waiting;
            Readiness::status(StatusReporter::statusLine(waiting));
        }

        const std::uint64_t dropped = _console->dropped();
        if(dropped != _dropped)
        {
            std::ostringstream out;
            // With 5 lines dropped at the last report and 12 now, this says 7, then 12 since the
            // start.
            out << "dropped " << dropped - _dropped << " console line(s) in the last second, " << dropped
                << " since the start: the standard output does not take them";
            _logger->warning(out.str());
            _dropped = dropped;
        }
    }

private:
    const GreetingStatsPtr _stats;
    const ConsolePtr _console;
    const Ice::LoggerPtr _logger;
    std::int64_t _waiting;
    std::uint64_t _dropped;
};

}

StatusReporter::StatusReporter(const GreetingStatsPtr& stats, const ConsolePtr& console,
                               const Ice::LoggerPtr& logger) :
    _timer(new IceUtil::Timer),
    _report(new Report(stats, console, logger))
{
    _timer->scheduleRepeated(_report, IceUtil::Time::seconds(1));
}

StatusReporter::~StatusReporter()
{
    // Joins the timer's thread: the task is this thread's alone afterwards.
    _timer->destroy();
    // Drops since the last tick would otherwise go unreported.
    static_cast<Report*>(_report.get())->report(false);
}

std::string
StatusReporter::statusLine(std::int64_t waiting)
{
    return "serving; " + std::to_string(waiting) + (waiting == 1 ? " greeting waits" : " greetings wait");
}

}
