#ifndef READINESS_H
#define READINESS_H

#include <string>

namespace greeting
{

// Tells the service manager how the server stands (sd_notify): ready once
// it serves, a status line as the waiting greetings change, and the
// beginning of a stop. Without NOTIFY_SOCKET in the environment (not started
// by the service manager as a notify service) every call does nothing.
class Readiness final
{
public:
    // The server accepts greetings.
    static void ready(const std::string& status);

    // One line for `systemctl status`.
    static void status(const std::string& status);

    // The server has begun to stop.
    static void stopping();
};

}

#endif
