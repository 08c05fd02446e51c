#ifndef BENCH_EPOLL_ECHO_H
#define BENCH_EPOLL_ECHO_H

#include <chrono>
#include <thread>

namespace greeting
{

// A limit for one dispatch thread: a TCP server whose single thread waits
// on epoll for all connections and writes back whatever it reads. It
// listens on a free loopback port from construction on.
class EpollEcho
{
public:
    EpollEcho();
    ~EpollEcho();

    EpollEcho(const EpollEcho&) = delete;
    EpollEcho& operator=(const EpollEcho&) = delete;

    int port() const { return _port; }

    // Ends the loop, closes what is still open, and returns the processor
    // time that the loop's thread used. The destructor calls it: it cannot throw.
    std::chrono::microseconds stop() noexcept;

private:
    void loop();

    int _listener;
    int _port;
    int _epoll;
    int _wakeup; // an eventfd: readable once stop() wants the loop to end
    std::chrono::microseconds _cpu;
    std::thread _thread;
    bool _stopped;
};

}

#endif
