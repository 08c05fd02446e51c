/*
 * Echoes bytes on many loopback connections from a single thread and reports the processor time
 * which that thread used. The constructor opens the descriptors before it starts the loop; stop
 * wakes the loop through the eventfd, joins it and only then closes them. The loop alone handles
 * the accepted connections and stores _cpu as its last step, so stop can read it after the join
 * without a lock.
 */
#include "floors/EpollEcho.h"

#include "Bench.h"
#include "support/Network.h"

#include <cerrno>
#include <netinet/tcp.h>
#include <set>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace greeting
{

namespace
{

bool
watch(int epoll, int fd)
{
    epoll_event e = {};
    // Without EPOLLET a socket is reported again while data is left: 10000 waiting bytes are read
    // in turns of at most 4096.
    e.events = EPOLLIN;
    e.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

}

EpollEcho::EpollEcho() :
    _listener(listenOnLoopback()),
    _port(localPort(_listener)),
    _epoll(epoll_create1(0)),
    _wakeup(eventfd(0, 0)),
    _cpu(0),
    _stopped(false)
{
    if(_epoll < 0 || _wakeup < 0 || !watch(_epoll, _listener) || !watch(_epoll, _wakeup))
    {
        close(_wakeup);
        close(_epoll);
        close(_listener);
        throw std::runtime_error("cannot set up the epoll loop");
    }
    _thread = std::thread(&EpollEcho::loop, this);
}

EpollEcho::~EpollEcho()
{
    stop();
}

std::chrono::microseconds
EpollEcho::stop() noexcept
{
    // A second call, such as the destructor's after an explicit stop, just returns the stored
    // time.
    if(!_stopped)
    {
        _stopped = true;
        // The counter starts at zero and is written once: the write cannot
        // overflow it, so only an interrupt can make it fail.
        const uint64_t one = 1;
        while(write(_wakeup, &one, sizeof(one)) < 0 && errno == EINTR)
        {
        }
        _thread.join();
        close(_wakeup);
        close(_epoll);
        close(_listener);
    }
    return _cpu;
}

void
EpollEcho::loop()
{
    std::set<int> connections;
    epoll_event events[128];
    char buffer[4096];
    for(bool running = true; running;)
    {
        // An interrupted wait returns -1, which skips the loop below and waits again.
        const int n = epoll_wait(_epoll, events, 128, -1);
        for(int i = 0; i < n; ++i)
        {
            const int fd = events[i].data.fd;
            if(fd == _wakeup)
            {
                running = false;
            }
            else if(fd == _listener)
            {
                const int connection = accept(_listener, nullptr, nullptr);
                if(connection >= 0)
                {
                    const int one = 1;
                    // Sends small echoes at once instead of holding them back to be merged.
                    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    if(watch(_epoll, connection))
                    {
                        connections.insert(connection);
                    }
                    else
                    {
                        close(connection);
                    }
                }
            }
            else
            {
                const ssize_t r = recv(fd, buffer, sizeof(buffer), 0);
                // Zero means that the peer closed; that, an error or a failed send drops only this
                // connection.
                if(r <= 0 || !sendAll(fd, buffer, static_cast<std::size_t>(r)))
                {
                    epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    connections.erase(fd);
                }
            }
        }
    }
    for(int fd : connections)
    {
        close(fd);
    }
    // The clock is the calling thread's own, so it has to be read here and not in stop.
    _cpu = std::chrono::duration_cast<std::chrono::microseconds>(threadCpuTime());
}

}
