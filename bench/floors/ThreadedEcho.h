#ifndef BENCH_THREADED_ECHO_H
#define BENCH_THREADED_ECHO_H

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace greeting
{

// A limit for many callers: a TCP server that gives every connection a
// thread of its own, which writes back whatever it reads. It listens on a
// free loopback port from construction on.
class ThreadedEcho
{
public:
    ThreadedEcho();
    ~ThreadedEcho();

    ThreadedEcho(const ThreadedEcho&) = delete;
    ThreadedEcho& operator=(const ThreadedEcho&) = delete;

    int port() const { return _port; }

    // Stops accepting, waits until the callers have closed every connection,
    // and returns the processor time that the connections' threads used.
    std::chrono::microseconds stop();

private:
    void accept();
    void serve(int fd);

    int _listener;
    int _port;
    // Only the accepting thread adds to _connections; stop() joins it first.
    std::vector<std::thread> _connections;
    std::atomic<long long> _cpuNanoseconds;
    std::thread _acceptor;
    bool _stopped;
};

}

#endif
