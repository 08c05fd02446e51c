#ifndef STATUS_REPORTER_H
#define STATUS_REPORTER_H

#include "Console.h"
#include "GreetingStats.h"

#include <Ice/Logger.h>
#include <IceUtil/Timer.h>

#include <cstdint>

namespace greeting
{

// Once a second, on a timer thread of its own for the lifetime of the
// object: the service manager's status line when the number of waiting
// greetings has changed, and a warning on the middleware's logger (the
// journal, under the service unit) when console lines were dropped since the
// last look, with their counts. The destructor looks a last time, for the
// warning. (Refusals are reported by Refusals, once a second at most.)
class StatusReporter final
{
public:
    StatusReporter(const GreetingStatsPtr& stats, const ConsolePtr& console, const Ice::LoggerPtr& logger);
    ~StatusReporter();

    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;

    // The status line for a given number of waiting greetings.
    static std::string statusLine(std::int64_t waiting);

private:
    IceUtil::TimerPtr _timer;
    // The task the timer runs; looked at once more after the timer's end.
    IceUtil::TimerTaskPtr _report;
};

}

#endif
