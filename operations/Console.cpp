#include "Console.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace greeting
{

namespace
{

using Clock = std::chrono::steady_clock;

// What the writer thread writes in one go, and how long it waits for an
// output that takes nothing before it looks at its work again.
const std::size_t chunk = 4096;
const int pollMs = 100;

// Without a descriptor of its own that does not block, a line is written only
// once the output says it takes more, and in pieces no larger than what a
// pipe or terminal then takes without blocking.
const std::size_t carefulChunk = 512;

std::uint64_t
lines(const std::string& text)
{
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

}

// The console's thread: writes out what waits, as the outputs take it.
// The console joins it before it goes, so a plain pointer is enough.
class Console::Writer final : public IceUtil::Thread
{
public:
    explicit Writer(Console* console) :
        _console(console)
    {
    }

    void run() override
    {
        _console->drain();
    }

private:
    Console* const _console;
};

Console::Console(const std::string& program, int out, int err, std::size_t capacity) :
    _program(program),
    _capacity(capacity),
    _closed(false)
{
    const int fds[2] = {out, err};
    for(int i = 0; i < 2; ++i)
    {
        Sink& sink = _sinks[i];
        sink.fd = fds[i];
        sink.nonBlocking = -1;
        sink.socket = false;
        sink.regular = false;
        struct stat st;
        if(fstat(sink.fd, &st) != 0)
        {
            sink.failed = true;
            continue;
        }
        sink.socket = S_ISSOCK(st.st_mode);
        sink.regular = S_ISREG(st.st_mode);
        if(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        {
            // The same pipe or terminal, opened anew: its own flags do not
            // block, and the descriptor that others share stays as it was.
            const std::string path = "/proc/self/fd/" + std::to_string(sink.fd);
            sink.nonBlocking = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
    }
    // The program's signals are for the thread that the application frame
    // has for them, which it makes only later: the writer is born with every
    // signal blocked (had it blocked them itself, a stop signal that came
    // before it first ran, on a loaded machine even after the server said it
    // was ready, ended the process at once, status 143).
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try
    {
        _writer = new Writer(this);
        _writer->start();
    }
    catch(...)
    {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Console::~Console()
{
    close(std::chrono::milliseconds(0));
    for(const Sink& sink : _sinks)
    {
        if(sink.nonBlocking >= 0)
        {
            ::close(sink.nonBlocking);
        }
    }
}

void
Console::put(Stream stream, const std::string& text)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    Sink& sink = _sinks[stream];
    if(!_closed)
    {
        accept(sink, text);
        return;
    }

    // Closed: only what the output takes at once.
    const long n = sink.failed || !sink.pending.empty() ? -1 : writeNow(sink, text.data(), text.size(), 0);
    if(n < static_cast<long>(text.size()))
    {
        sink.dropped += lines(text);
    }
}

std::uint64_t
Console::dropped(Stream stream)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    return _sinks[stream].dropped;
}

void
Console::accept(Sink& sink, const std::string& text)
{
    if(sink.failed)
    {
        sink.dropped += lines(text);
        sink.unreported += lines(text);
        return;
    }
    if(sink.pending.empty() && !sink.writing)
    {
        // Nothing waits before this line: write it now, if the output takes it.
        const long n = writeNow(sink, text.data(), text.size(), 0);
        if(n < 0)
        {
            sink.failed = true;
            accept(sink, text);
            return;
        }
        if(static_cast<std::size_t>(n) < text.size())
        {
            // The rest of a line once begun is always kept, so that no line is cut.
            sink.pending.append(text, static_cast<std::size_t>(n), std::string::npos);
            _monitor.notifyAll();
        }
        return;
    }
    if(sink.pending.size() + text.size() > _capacity)
    {
        sink.dropped += lines(text);
        sink.unreported += lines(text);
        return;
    }
    sink.pending += text;
    _monitor.notifyAll();
}

void
Console::reportDropped(Stream stream)
{
    Sink& sink = _sinks[stream];
    const std::string report = droppedReport(stream);
    Sink& err = _sinks[Err];
    if(err.failed || err.pending.size() + report.size() > _capacity)
    {
        return;
    }
    sink.unreported = 0;
    accept(err, report);
}

std::string
Console::droppedReport(Stream stream) const
{
    const std::uint64_t count = _sinks[stream].unreported;
    return _program + ": " + (stream == Out ? "standard output" : "standard error") + " took no more: " +
           std::to_string(count) + (count == 1 ? " line" : " lines") + " dropped\n";
}

bool
Console::idle() const
{
    return _sinks[Out].pending.empty() && _sinks[Err].pending.empty();
}

void
Console::drain()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    while(!_closed)
    {
        if(idle())
        {
            _monitor.wait();
            continue;
        }

        // Take the front of each stream's waiting text, and write it with
        // the lock released, so that printing threads never wait for this.
        std::string front[2];
        for(int i = 0; i < 2; ++i)
        {
            Sink& sink = _sinks[i];
            if(!sink.pending.empty())
            {
                front[i] = sink.pending.substr(0, chunk);
                sink.writing = true;
            }
        }
        lock.release();

        long written[2] = {0, 0};
        bool progress = false;
        for(int i = 0; i < 2; ++i)
        {
            if(!front[i].empty())
            {
                written[i] = writeNow(_sinks[i], front[i].data(), front[i].size(), 0);
                progress = progress || written[i] != 0;
            }
        }
        if(!progress)
        {
            pollfd p[2];
            nfds_t n = 0;
            for(int i = 0; i < 2; ++i)
            {
                if(!front[i].empty())
                {
                    const Sink& sink = _sinks[i];
                    p[n++] = pollfd{sink.nonBlocking >= 0 ? sink.nonBlocking : sink.fd, POLLOUT, 0};
                }
            }
            poll(p, n, pollMs);
        }

        lock.acquire();
        for(int i = 0; i < 2; ++i)
        {
            Sink& sink = _sinks[i];
            if(front[i].empty())
            {
                continue;
            }
            sink.writing = false;
            if(written[i] < 0)
            {
                sink.failed = true;
                sink.dropped += lines(sink.pending);
                sink.unreported += lines(sink.pending);
                sink.pending.clear();
            }
            else
            {
                sink.pending.erase(0, static_cast<std::size_t>(written[i]));
            }
        }
        // A stream that has written all that waited takes lines again: say
        // what it lost meanwhile.
        for(int i = 0; i < 2; ++i)
        {
            if(_sinks[i].pending.empty() && !_sinks[i].failed && _sinks[i].unreported > 0)
            {
                reportDropped(static_cast<Stream>(i));
            }
        }
        _monitor.notifyAll();
    }
}

long
Console::writeNow(const Sink& sink, const char* data, std::size_t size, int waitMs)
{
    ssize_t n;
    if(sink.socket)
    {
        n = send(sink.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    else if(sink.nonBlocking >= 0)
    {
        n = write(sink.nonBlocking, data, size);
    }
    else if(sink.regular)
    {
        n = write(sink.fd, data, size);
    }
    else
    {
        pollfd p = {sink.fd, POLLOUT, 0};
        if(poll(&p, 1, waitMs) <= 0)
        {
            return 0;
        }
        if(!(p.revents & POLLOUT))
        {
            return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 0;
        }
        n = write(sink.fd, data, std::min(size, carefulChunk));
    }
    if(n >= 0)
    {
        return n;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void
Console::close(std::chrono::milliseconds grace)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    if(_closed)
    {
        return;
    }
    const Clock::time_point deadline = Clock::now() + grace;
    while(!idle() && Clock::now() < deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        _monitor.timedWait(IceUtil::Time::microSeconds(std::max<long long>(1, left.count())));
    }
    _closed = true;
    _monitor.notifyAll();
    lock.release();

    // The thread writes only what the output takes without waiting, and
    // waits for an output at most pollMs: it ends within that.
    _writer->getThreadControl().join();

    lock.acquire();
    for(Sink& sink : _sinks)
    {
        if(!sink.pending.empty())
        {
            sink.dropped += lines(sink.pending);
            sink.unreported += lines(sink.pending);
            sink.pending.clear();
        }
    }
    for(int i = 0; i < 2; ++i)
    {
        Sink& sink = _sinks[i];
        if(sink.unreported > 0 && !_sinks[Err].failed)
        {
            const std::string report = droppedReport(static_cast<Stream>(i));
            const Sink& err = _sinks[Err];
            pollfd p = {err.nonBlocking >= 0 ? err.nonBlocking : err.fd, POLLOUT, 0};
            poll(&p, 1, pollMs);
            writeNow(err, report.data(), report.size(), 0);
            sink.unreported = 0;
        }
    }
}

}
