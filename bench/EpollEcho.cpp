#include "EpollEcho.h"

#include "Bench.h"
#include "support/Network.h"

#include <netinet/tcp.h>
#include <set>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

void
watch(int epoll, int fd)
{
    epoll_event e = {};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if(epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) != 0)
    {
        throw std::runtime_error("epoll_ctl failed");
    }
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
    watch(_epoll, _listener);
    watch(_epoll, _wakeup);
    _thread = std::thread(&EpollEcho::loop, this);
}

EpollEcho::~EpollEcho()
{
    stop();
}

std::chrono::microseconds
EpollEcho::stop()
{
    if(!_stopped)
    {
        _stopped = true;
        const uint64_t one = 1;
        if(write(_wakeup, &one, sizeof(one)) != sizeof(one))
        {
            throw std::runtime_error("cannot wake the epoll loop");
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
                    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    watch(_epoll, connection);
                    connections.insert(connection);
                }
            }
            else
            {
                const ssize_t r = recv(fd, buffer, sizeof(buffer), 0);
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
    _cpu = std::chrono::duration_cast<std::chrono::microseconds>(threadCpuTime());
}
