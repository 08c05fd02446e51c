#include "Console.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace greeting
{

Console::Console(int fd, std::chrono::milliseconds grace) :
    _fd(fd),
    _grace(grace),
    _deadline(0),
    _abandoned(false)
{
}

void
Console::write(const std::string& text)
{
    IceUtil::Mutex::Lock lock(_mutex);

    std::string::size_type done = 0;
    while(!_abandoned && done < text.size())
    {
        // Wait for the output in short slices, so that a stop that begins
        // meanwhile is seen. A line is far shorter than a pipe's atomic
        // write: once the output is writable, the write does not block.
        pollfd p = {_fd, POLLOUT, 0};
        const int ready = poll(&p, 1, 100);
        if(ready > 0 && (p.revents & POLLOUT))
        {
            const ssize_t n = ::write(_fd, text.data() + done, text.size() - done);
            if(n > 0)
            {
                done += static_cast<std::string::size_type>(n);
                continue;
            }
            if(n < 0 && (errno == EINTR || errno == EAGAIN))
            {
                continue;
            }
            _abandoned = true;
        }
        else if(ready < 0 && errno != EINTR)
        {
            _abandoned = true;
        }
        else if(ready > 0)
        {
            // Hung up or closed: no line will ever be taken.
            _abandoned = true;
        }
        else
        {
            const Clock::rep deadline = _deadline.load();
            _abandoned = deadline != 0 && Clock::now().time_since_epoch().count() > deadline;
        }
    }
}

void
Console::stopping()
{
    Clock::rep expected = 0;
    _deadline.compare_exchange_strong(expected, (Clock::now() + _grace).time_since_epoch().count());
}

}
