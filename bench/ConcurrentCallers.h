#ifndef BENCH_CONCURRENT_CALLERS_H
#define BENCH_CONCURRENT_CALLERS_H

#include <chrono>
#include <vector>

namespace greeting
{

// What answers the callers: the greeting server, which validates each new
// connection and replies to each request, or an echo, which writes the
// request back.
enum class Peer
{
    service,
    echo,
};

struct Calls
{
    long answered;
    double seconds;
    // The callers' own processor time, summed over their threads, and the
    // whole machine's busy cores over the window: with them a figure shows
    // whether the machine, rather than the peer, set the rate.
    std::chrono::microseconds callersCpu;
    double busyCores;

    double perSecond() const { return answered / seconds; }
    double callersCpuPerCall() const { return static_cast<double>(callersCpu.count()) / answered; }
};

// Several callers at once, each a thread of this process on a connection of
// its own to 127.0.0.1:port, each sending an empty immediate greeting and
// waiting for its answer, over and over until the window has passed. The
// callers write the middleware's messages on plain sockets, so that they
// cost the same against every peer: the figure is the peer's.
Calls callConcurrently(int port, Peer peer, int callers, std::chrono::milliseconds window);

// The same, each caller on a port of its own: callers spread over several
// servers, one caller for each port given.
Calls callConcurrently(const std::vector<int>& ports, Peer peer, std::chrono::milliseconds window);

// One caller that sends greetings empty immediate greetings on one
// connection to the server at 127.0.0.1:port without waiting for their
// answers, each with a request id one above the last, while it reads the
// replies: how many replies came before one to an earlier request. A
// connection's greetings are answered in the order sent: 0.
long repliesOutOfOrder(int port, int greetings);

}

#endif
