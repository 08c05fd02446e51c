/*
 * Echoes bytes over blocking sockets. The constructor starts a thread that accepts, and that
 * thread starts another for each connection. stop() joins them in the same order, the accepting
 * thread first. A connection's thread adds its processor time to the shared atomic total as its
 * last step, so the sum is complete once the joins are done.
 */
#include "floors/ThreadedEcho.h"

#include "Bench.h"

#include "support/Network.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace greeting
{

ThreadedEcho::ThreadedEcho() :
    _listener(listenOnLoopback()),
    _port(localPort(_listener)),
    _cpuNanoseconds(0),
    _acceptor(&ThreadedEcho::accept, this),
    _stopped(false)
{
}

ThreadedEcho::~ThreadedEcho()
{
    stop();
}

std::chrono::microseconds
ThreadedEcho::stop()
{
    if(!_stopped)
    {
        _stopped = true;
        // Wakes accept() with an error.
        shutdown(_listener, SHUT_RDWR);
        _acceptor.join();
        for(auto& t : _connections)
        {
            t.join();
        }
        // Closed only after the join, so that the accepting thread cannot call accept() on a
        // descriptor number that has been reused meanwhile.
        close(_listener);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(_cpuNanoseconds.load()));
}

void
ThreadedEcho::accept()
{
    for(;;)
    {
        const int fd = ::accept(_listener, nullptr, nullptr);
        if(fd < 0)
        {
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        _connections.emplace_back(&ThreadedEcho::serve, this, fd);
    }
}

void
ThreadedEcho::serve(int fd)
{
    char buffer[4096];
    for(;;)
    {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0 || !sendAll(fd, buffer, static_cast<std::size_t>(n)))
        {
            break;
        }
    }
    close(fd);
    _cpuNanoseconds += threadCpuTime().count();
}

}
