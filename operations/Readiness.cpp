#include "Readiness.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace greeting
{

namespace
{

// A status line is one line: a line end would start another assignment.
std::string
oneLine(std::string text)
{
    for(char& c : text)
    {
        if(c == '\n' || c == '\r')
        {
            c = ' ';
        }
    }
    return text;
}

}

void
Readiness::ready(const std::string& status)
{
    // MAINPID: the process that the manager should watch is this one, also
    // when a launcher started it.
    sd_notifyf(0, "READY=1\nMAINPID=%lu\nSTATUS=%s", static_cast<unsigned long>(getpid()), oneLine(status).c_str());
}

void
Readiness::status(const std::string& status)
{
    sd_notifyf(0, "STATUS=%s", oneLine(status).c_str());
}

void
Readiness::stopping()
{
    sd_notify(0, "STOPPING=1\nSTATUS=stopping: waiting greetings are cancelled");
}

}
