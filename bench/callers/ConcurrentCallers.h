#ifndef BENCH_CONCURRENT_CALLERS_H
#define BENCH_CONCURRENT_CALLERS_H

#include <chrono>
#include <functional>
#include <string>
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
// servers, one caller for each port given. ready, where given, is called
// once every connection is made, and the window starts when it returns.
Calls callConcurrently(const std::vector<int>& ports, Peer peer, std::chrono::milliseconds window,
                       const std::function<void()>& ready = std::function<void()>());

// The same callers split evenly over processes processes of this program
// (callersProcessMain), all let go at once once every connection is made:
// where the callers' own process or its threads set the rate, more
// processes raise it; where the server does, the rate stays. The callers'
// processor time is all the processes' callers' threads'; no busy cores.
Calls callFromProcesses(const std::vector<int>& ports, Peer peer, int processes, std::chrono::milliseconds window);

// The general form: processes processes of this program, each started with
// the arguments mode and its share of the ports, whose side is callersProcess.
Calls callFromProcesses(const std::vector<std::string>& mode, const std::vector<int>& ports, int processes,
                        std::chrono::milliseconds window);

// Makes the calls to the ports given, calling ready once every connection is made.
using CallersRun = std::function<Calls(const std::vector<int>& ports, const std::function<void()>& ready)>;

// A callers' process: the ports are its arguments from firstPort on (usage
// names the words before them); it prints "ready" once connected, starts at
// a line on standard input, and prints "answered N seconds S cpu_us C".
// Returns the exit status.
int callersProcess(int argc, char* argv[], int firstPort, const std::string& usage, const CallersRun& run);

// The program's side of callFromProcesses: "--callers service|echo WINDOW_MS
// PORT..." runs those callers, prints "ready" once connected, starts at a
// line on standard input, and prints "answered N seconds S cpu_us C".
// Returns the exit status.
int callersProcessMain(int argc, char* argv[]);

// One caller that sends greetings empty immediate greetings on one
// connection to the server at 127.0.0.1:port without waiting for their
// answers, each with a request id one above the last, while it reads the
// replies: how many replies came before one to an earlier request. A
// connection's greetings are answered in the order sent: 0.
long repliesOutOfOrder(int port, int greetings);

}

#endif
