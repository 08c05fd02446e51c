#ifndef CONSOLE_H
#define CONSOLE_H

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <chrono>
#include <string>

namespace greeting
{

// The server's standard output, shared by the threads that print a line.
//
// Each line is written whole, in one write, in the order the writers get the
// lock. A writer waits as long as the output takes to accept its line, as
// with any output, except once the server is stopping: then a line that the
// output has not accepted within the grace period is dropped, and so is every
// later line. So an output that nobody reads (a full pipe, a terminal held
// with Ctrl-S) never holds up a stop.
class Console final : public IceUtil::Shared
{
public:
    // Writes to the descriptor fd, which the console does not own.
    explicit Console(int fd = 1, std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Writes text, one line with its line end.
    void write(const std::string& text);

    // The server is stopping: from now on a line waits at most the grace
    // period. Never waits itself; later calls change nothing.
    void stopping();

private:
    using Clock = std::chrono::steady_clock;

    const int _fd;
    const std::chrono::milliseconds _grace;

    // When the grace period ends, in Clock ticks; zero while the server runs.
    std::atomic<Clock::rep> _deadline;

    // Held while a line is written, so that lines never run together.
    IceUtil::Mutex _mutex;

    // Set once the output failed or a line was dropped: nothing is written
    // afterwards. Guarded by _mutex.
    bool _abandoned;
};

using ConsolePtr = IceUtil::Handle<Console>;

}

#endif
