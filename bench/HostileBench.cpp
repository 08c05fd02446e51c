// What hostile and careless callers can make the server hold, with the
// shipped limits and with them lifted: stalled senders of 60 MB greetings, a
// flood of oneway greetings that wait for ever, requests whose replies are
// never read, and connections that stay idle. Each load is measured once a
// run (they are heavy); the figure is the server's resident memory, or what
// is left open.

#include "Benchmarks.h"

#include "support/Network.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/Wire.h"

#include <climits>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

namespace
{

// Long enough for the server to give back what it keeps free (every 2 s).
const std::chrono::milliseconds settle(2500);

// An idle server holds 12 to 16 MiB; one greeting's buffer is 57 MiB. Near
// idle is less than one buffer above it.
const Goal nearIdle = valueBelow(64, "near idle");

// Greeting.MaxWaiting's 100,000 waiting greetings at about 1.1 KiB each
// (queue.memory_per_greeting), and the idle server: however many more arrive.
const Goal heldBounded = valueBelow(256, "bounded by Greeting.MaxWaiting");

double
mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

// A raw caller that has read the server's greeting message. Bounded in time
// as in count: a send or receive that makes no progress for 20 s fails.
std::unique_ptr<RawConnection>
connectRaw(int port)
{
    auto c = std::make_unique<RawConnection>(port);
    const timeval stuck = {20, 0};
    setsockopt(c->fd(), SOL_SOCKET, SO_SNDTIMEO, &stuck, sizeof(stuck));
    setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &stuck, sizeof(stuck));
    unsigned char validate[wire::headerSize];
    if(!receiveAll(c->fd(), validate, sizeof(validate)))
    {
        throw std::runtime_error("hostile benchmark: no connection validation");
    }
    return c;
}

// The server with the shipped configuration and the given layers on top.
std::unique_ptr<ServerProgram>
server(const Layers& layers)
{
    auto program = std::make_unique<ServerProgram>(layers);
    program->waitUntilReady();
    return program;
}

// Memory after callers have sent all of a greeting but its last bytes and
// stalled (peak), and once they have left.
void
stalledSenders(int callers, bool limited, double& peak, double& after)
{
    const auto s = server(limited ? Layers() : Layers().set("Greeting.MemoryRelease", "0"));
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, greetingPayloadSize));
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for(int i = 0; i < callers; ++i)
    {
        stalled.push_back(connectRaw(s->port()));
        sendAll(stalled.back()->fd(), request.data(), request.size() - 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak = mib(s->residentKiB());
    stalled.clear();
    std::this_thread::sleep_for(settle);
    after = mib(s->residentKiB());
}

// Memory while oneway greetings that wait for ever pile up.
double
onewayFlood(int greetings, bool limited)
{
    const auto s = server(limited ? Layers() : Layers().set("Greeting.MaxWaiting", "1000000000"));
    const wire::Bytes one = wire::request("sayHello", wire::greeting(INT_MAX, 0), 0);
    wire::Bytes batch;
    for(int i = 0; i < 10000; ++i)
    {
        batch.insert(batch.end(), one.begin(), one.end());
    }
    const auto c = connectRaw(s->port());
    for(int sent = 0; sent < greetings; sent += 10000)
    {
        sendAll(c->fd(), batch.data(), batch.size());
    }
    // Queued once an immediate request behind them is answered.
    const wire::Bytes ping = wire::request("ice_ping", {}, 1);
    sendAll(c->fd(), ping.data(), ping.size());
    unsigned char reply[wire::headerSize];
    receiveAll(c->fd(), reply, sizeof(reply));
    return mib(s->residentKiB());
}

// Memory while a caller sends requests and never reads the replies (peak),
// and once it has left.
void
unreadReplies(int requests, bool limited, double& peak, double& after)
{
    // Lifted: the middleware's default time-out of 60 s instead of the endpoint's own 10 s.
    TempDir dir;
    const auto s = server(limited ? Layers()
                                  : Layers()
                                        .file(dir.write("endpoint.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p 10000\n"))
                                        .set("Greeting.MemoryRelease", "0"));
    wire::Bytes batch;
    for(int i = 0; i < 10000; ++i)
    {
        const wire::Bytes ping = wire::request("ice_ping", {}, i + 1);
        batch.insert(batch.end(), ping.begin(), ping.end());
    }
    {
        const auto c = connectRaw(s->port());
        const int small = 4096;
        setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        // The server may cut the connection: that is the limit at work.
        for(int sent = 0; sent < requests && sendAll(c->fd(), batch.data(), batch.size()); sent += 10000)
        {
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        peak = mib(s->residentKiB());
    }
    std::this_thread::sleep_for(settle);
    after = mib(s->residentKiB());
}

// How many idle connections are still open once the server's idle time has
// passed.
double
idleConnections(int connections, std::chrono::seconds idle, bool limited)
{
    const Layers shipped = Layers().set("Ice.ACM.Server.Timeout", std::to_string(idle.count()));
    const auto s = server(limited ? shipped : Layers(shipped).set("Ice.ACM.Server.Close", "0"));
    std::vector<std::unique_ptr<RawConnection>> open;
    for(int i = 0; i < connections; ++i)
    {
        open.push_back(connectRaw(s->port()));
    }
    // The middleware looks at its connections every half of the idle time:
    // one is closed between one and one and a half idle times after its
    // last traffic.
    std::this_thread::sleep_for(idle + std::chrono::seconds(idle.count() / 2 + 3));
    // The server says nothing on an idle connection until it closes it: its
    // close message, or the end of the stream, marks a closed one.
    int stillOpen = 0;
    for(const auto& c : open)
    {
        pollfd p = {c->fd(), POLLIN, 0};
        stillOpen += poll(&p, 1, 0) > 0 ? 0 : 1;
    }
    return stillOpen;
}

}

void
hostileLoad(const Settings& s, Report& report)
{
    // Thousands of connections need as many descriptors, here and in the server.
    rlimit files = {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const auto count = [&](int full) { return std::max(1, static_cast<int>(full * s.loadShare)); };
    const std::string lifted = "limits lifted";

    double peak[2], after[2];
    for(int limited = 0; limited < 2; ++limited)
    {
        stalledSenders(count(60), limited, peak[limited], after[limited]);
    }
    const std::string callers = std::to_string(count(60));
    report.add(paired("hostile.stalled.peak", callers + " callers stalled within a 60 MB greeting: server memory",
                      "MiB", {peak[1]}, lifted, {peak[0]}));
    report.add(paired("hostile.stalled.after", "the same, 2.5 s after they left", "MiB", {after[1]}, lifted, {after[0]},
                      nearIdle));

    const double flood[2] = {onewayFlood(count(2000000), false), onewayFlood(count(2000000), true)};
    report.add(paired("hostile.oneway.held", std::to_string(count(2000000)) +
                                                 " oneway greetings that wait for ever: server memory",
                      "MiB", {flood[1]}, lifted, {flood[0]}, heldBounded));

    for(int limited = 0; limited < 2; ++limited)
    {
        unreadReplies(count(3000000), limited, peak[limited], after[limited]);
    }
    const std::string requests = std::to_string(count(3000000));
    report.add(paired("hostile.unread.peak", requests + " requests whose replies are never read: server memory",
                      "MiB", {peak[1]}, lifted, {peak[0]}));
    report.add(paired("hostile.unread.after", "the same, 2.5 s after the caller left", "MiB", {after[1]}, lifted,
                      {after[0]}, nearIdle));

    // The shipped idle time in a full run.
    const std::chrono::seconds idle(s.rounds > 2 ? 6 : 1);
    const double open[2] = {idleConnections(count(5000), idle, false), idleConnections(count(5000), idle, true)};
    report.add(paired("hostile.idle.open", std::to_string(count(5000)) + " idle connections still open after " +
                                               std::to_string(idle.count()) + " s idle and a margin",
                      "connections", {open[1]}, lifted, {open[0]}, valueAtMost(0)));
}

}
