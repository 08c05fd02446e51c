// What hostile and careless callers can make the server hold, with the
// shipped limits and with them lifted: stalled senders of 60 MB greetings, a
// flood of oneway greetings that wait for ever, requests whose replies are
// never read, connections that stay idle, one connection that fills the
// waiting bound, and small requests that the middleware expands (a facet of
// millions of empty strings, compressed or not). Each load is measured once a
// run (they are heavy); the figure is the server's resident memory, or what
// is left open, and for the newer loads how a bystander's 60 MB greeting
// fares during the attack.

#include "Benchmarks.h"

#include "support/Caller.h"

#include "Payload.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/Programs.h"
#include "support/ServiceLimits.h"
#include "support/TempDir.h"
#include "support/Wire.h"

#include <atomic>
#include <bzlib.h>
#include <climits>
#include <fstream>
#include <future>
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

// The idle server with a bystander's greeting and the attack's own bytes
// (at most one 60 MB request): nothing expanded.
const Goal notExpanded = valueBelow(160, "the requests' own bytes, nothing expanded");

// A bystander's greeting is answered (its time in ms; -1 when it failed).
const Goal served = Goal{Goal::Of::Value, Goal::Is::AtLeast, 0, "served"};

// A bystander's delayed greeting is accepted (1), not refused (0).
const Goal accepted = Goal{Goal::Of::Value, Goal::Is::AtLeast, 1, "accepted"};

// The server answers after an attack (1), not gone (0).
const Goal stillServing = Goal{Goal::Of::Value, Goal::Is::AtLeast, 1, "still serving"};

// The flood reached the bounded server: it closed at least one of the
// flood's connections. A caller whose own sending stalls (as one did with a
// receive buffer of 4 KiB, which made the kernel drop loopback's segments)
// never gets there, and its other figures then say nothing.
const Goal floodReached = Goal{Goal::Of::Value, Goal::Is::AtLeast, 1, "the flood reached the server's bound"};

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

// The highest resident memory of a program while it is sampled.
class PeakMemory
{
public:
    explicit PeakMemory(const Program& program) :
        _program(program),
        _peak(program.residentKiB()),
        _sampler([this] {
            while(!_done)
            {
                try
                {
                    _peak = std::max(_peak.load(), _program.residentKiB());
                }
                catch(const std::exception&)
                {
                    return; // it has ended
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }

    ~PeakMemory()
    {
        _done = true;
        _sampler.join();
    }

    double mib() const { return static_cast<double>(_peak) / 1024.0; }

private:
    const Program& _program;
    std::atomic<long> _peak;
    std::atomic<bool> _done{false};
    std::thread _sampler;
};

// A bystander's immediate greeting of the full payload, on a connection of
// its own, while an attack runs: its time in milliseconds, or -1 when it
// failed. Bounded: one that takes more than 20 s fails.
std::future<double>
bystander(int port)
{
    return std::async(std::launch::async, [port] {
        const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(port));
        double ms = -1;
        try
        {
            const Demo::HelloPrx hello = helloProxy(communicator)->ice_invocationTimeout(20000);
            const Ice::ByteSeq payload(greetingPayloadSize);
            const Clock::time_point begin = Clock::now();
            hello->sayHello(0, std::make_pair(payload.data(), payload.data() + payload.size()));
            ms = millisecondsSince(begin);
        }
        catch(const Ice::Exception&)
        {
        }
        communicator->destroy();
        return ms;
    });
}

// Memory after callers have sent all of a greeting but its last bytes and
// stalled (peak), and once they have left; and how a bystander's greeting
// fares while they stall. Shipped, the server runs under the unit's
// address-space limit.
void
stalledSenders(int callers, bool limited, double& peak, double& after, double& bystanderMs)
{
    const auto s = limited ? serverWithAddressSpace(Layers(), unitAddressSpace())
                           : server(Layers().set("Greeting.MemoryRelease", "0"));
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, greetingPayloadSize));
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for(int i = 0; i < callers; ++i)
    {
        // Beyond the limit the server closes the connection: that is the limit at work.
        stalled.push_back(connectRaw(s->port()));
        sendAll(stalled.back()->fd(), request.data(), request.size() - 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak = mib(s->residentKiB());
    bystanderMs = bystander(s->port()).get();
    stalled.clear();
    std::this_thread::sleep_for(settle);
    after = mib(s->residentKiB());
}

// A raw connection that has sent count oneway greetings that wait for ever,
// once the server has dispatched them all (an immediate request behind them
// is answered).
std::unique_ptr<RawConnection>
sendWaitingForEver(int port, int count)
{
    const wire::Bytes one = wire::request("sayHello", wire::greeting(INT_MAX, 0), 0);
    wire::Bytes batch;
    for(int i = 0; i < 10000; ++i)
    {
        batch.insert(batch.end(), one.begin(), one.end());
    }
    auto c = connectRaw(port);
    for(int sent = 0; sent < count; sent += 10000)
    {
        sendAll(c->fd(), batch.data(), batch.size());
    }
    const wire::Bytes ping = wire::request("ice_ping", {}, 1);
    sendAll(c->fd(), ping.data(), ping.size());
    unsigned char reply[wire::headerSize];
    receiveAll(c->fd(), reply, sizeof(reply));
    return c;
}

// Memory while oneway greetings that wait for ever pile up, and a
// bystander's greeting then.
double
onewayFlood(int greetings, bool limited, double& bystanderMs)
{
    const auto s = server(limited ? Layers()
                                  : Layers().set("Greeting.MaxWaiting", "0").set("Greeting.MaxWaitingPerConnection", "0"));
    const auto c = sendWaitingForEver(s->port(), greetings);
    const double held = mib(s->residentKiB());
    bystanderMs = bystander(s->port()).get();
    return held;
}

// How many small immediate greetings a bystander has answered, one after
// another on a connection of its own, until stop is set; -1 once one fails.
double
bystanderGreetings(int port, const std::atomic<bool>& stop)
{
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(port));
    double answered = 0;
    try
    {
        const Demo::HelloPrx hello = helloProxy(communicator)->ice_invocationTimeout(20000);
        const Ice::Byte none = 0;
        while(!stop)
        {
            hello->sayHello(0, std::make_pair(&none, &none));
            ++answered;
        }
    }
    catch(const Ice::Exception&)
    {
        answered = -1;
    }
    communicator->destroy();
    return answered;
}

// Whether the server answers a small greeting within 5 s.
bool
answers(int port)
{
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(port));
    bool answered = false;
    try
    {
        const Ice::Byte none = 0;
        helloProxy(communicator)->ice_invocationTimeout(5000)->sayHello(0, std::make_pair(&none, &none));
        answered = true;
    }
    catch(const Ice::Exception&)
    {
    }
    communicator->destroy();
    return answered;
}

// A bystander's greetings a second over span, beside whatever else runs.
double
bystanderRate(int port, std::chrono::milliseconds span)
{
    std::atomic<bool> stop(false);
    auto greetings = std::async(std::launch::async, [port, &stop] { return bystanderGreetings(port, stop); });
    std::this_thread::sleep_for(span);
    stop = true;
    const double answered = greetings.get();
    return answered < 0 ? 0 : answered * 1000.0 / static_cast<double>(span.count());
}

struct UnreadFlood
{
    double idleMiB;
    double peakMiB;    // during the flood beside the bystander
    double rateAlone;  // a bystander's greetings a second without the flood
    double rateDuring; // and during it
    double cut;        // the flood's connections that the server closed
    double lastPeakMiB; // once the flood has gone on alone
    double served;      // 1 when the server still answers then, 0 when it does not
};

// For span, a caller pipelines pings on one raw connection and never reads
// a reply, opening a new connection whenever the server closes one; a
// bystander greets meanwhile. Then the flood goes on alone, at its full
// pace, for as long again, which takes an unbounded server past the unit's
// address-space limit, under which it runs. Bounded: the server as shipped;
// else with both bounds on unread replies at 0 and no -t on its endpoint (the
// middleware's 60 s), so that nothing but the limit stops the flood.
UnreadFlood
unreadFlood(bool bounded, std::chrono::milliseconds span)
{
    TempDir dir;
    const auto s = serverWithAddressSpace(
        bounded ? Layers()
                : Layers()
                      .file(dir.write("endpoint.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p 10000\n"))
                      .set("Greeting.MaxUnreadBytes", "0")
                      .set("Greeting.MaxUnreadBytesTotal", "0"),
        unitAddressSpace());
    UnreadFlood f = {};
    f.rateAlone = bystanderRate(s->port(), std::chrono::milliseconds(3000));
    std::this_thread::sleep_for(settle);
    f.idleMiB = mib(s->residentKiB());
    std::atomic<bool> stop(false);
    std::atomic<int> cut(0);
    std::thread flood([&] {
        while(!stop)
        {
            try
            {
                PipeliningCaller caller(s->port(), PipeliningCaller::Reading::Never, 0);
                while(!stop && !caller.sent(std::chrono::milliseconds(50)))
                {
                }
                cut += caller.cut() ? 1 : 0;
            }
            catch(const std::exception&)
            {
                return; // the server is gone
            }
        }
    });
    {
        const PeakMemory peak(*s);
        f.rateDuring = bystanderRate(s->port(), span);
        f.peakMiB = peak.mib();
    }
    {
        const PeakMemory peak(*s);
        std::this_thread::sleep_for(span);
        f.lastPeakMiB = peak.mib();
    }
    stop = true;
    flood.join();
    f.cut = cut;
    f.served = s->running() && answers(s->port()) ? 1 : 0;
    return f;
}

// A greeting larger than the server's Ice.MessageSizeMax, from a caller
// whose own limit is lifted: how long until the caller learns its fate
// (-1: it was answered, which it must not be), the server's highest memory
// meanwhile, and whether the server wrote a line about it to its log.
struct OversizedOutcome
{
    double failedAfterMs;
    double peakMiB;
    double warned;
};

OversizedOutcome
oversizedGreeting(std::size_t bytes)
{
    const auto s = serverWithAddressSpace(Layers(), unitAddressSpace());
    const std::size_t errBefore = s->err().size();
    OversizedOutcome outcome = {-1, 0, 0};
    {
        const PeakMemory peak(*s);
        const Ice::CommunicatorPtr communicator =
            testCommunicator(Layers().port(s->port()).set("Ice.MessageSizeMax", "0"));
        const Payload payload(bytes);
        const Clock::time_point begin = Clock::now();
        try
        {
            helloProxy(communicator)->ice_invocationTimeout(20000)->sayHello(0, payload.range());
        }
        catch(const Ice::Exception&)
        {
            outcome.failedAfterMs = millisecondsSince(begin);
        }
        communicator->destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        outcome.peakMiB = peak.mib();
    }
    outcome.warned = s->err().size() > errBefore ? 1 : 0;
    return outcome;
}

// How many idle connections are still open once the server's idle time has
// passed, and a bystander's greeting while they are all open.
double
idleConnections(int connections, std::chrono::seconds idle, bool limited, double& bystanderMs)
{
    const Layers shipped = Layers().set("Ice.ACM.Server.Timeout", std::to_string(idle.count()));
    const auto s = server(limited ? shipped : Layers(shipped).set("Ice.ACM.Server.Close", "0"));
    std::vector<std::unique_ptr<RawConnection>> open;
    for(int i = 0; i < connections; ++i)
    {
        open.push_back(connectRaw(s->port()));
    }
    bystanderMs = bystander(s->port()).get();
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


// The message compressed as the middleware compresses it: the header with
// compression status 2 and the compressed message's size, then the whole
// message's size, then the rest of the message in bzip2.
wire::Bytes
compressed(const wire::Bytes& message)
{
    std::vector<char> packed(message.size() / 100 + 1024);
    unsigned int packedSize = static_cast<unsigned int>(packed.size());
    std::vector<char> rest(message.begin() + wire::headerSize, message.end());
    if(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, rest.data(), static_cast<unsigned int>(rest.size()), 1,
                                0, 0) != BZ_OK)
    {
        throw std::runtime_error("hostile benchmark: bzip2 failed");
    }
    wire::Bytes result = wire::header(wire::requestMessage, static_cast<int32_t>(wire::headerSize + 4 + packedSize));
    result[9] = 2;
    wire::putInt(result, static_cast<int32_t>(message.size()));
    result.insert(result.end(), packed.begin(), packed.begin() + packedSize);
    return result;
}

struct AttackOutcome
{
    double peakMiB;
    double bystanderMs; // -1: failed
    std::size_t requestBytes;
};

// Sends one request of count facet strings (compressed or not) on a raw
// connection while a bystander greets; the server's peak memory meanwhile.
AttackOutcome
facetAttack(int count, bool compress, const Layers& layers, rlim_t addressSpace)
{
    const auto s = serverWithAddressSpace(layers, addressSpace);
    const wire::Bytes plain = wire::facetRequest(count);
    const wire::Bytes request = compress ? compressed(plain) : plain;
    AttackOutcome outcome = {0, -1, request.size()};
    {
        const PeakMemory peak(*s);
        const auto c = connectRaw(s->port());
        auto greeting = bystander(s->port());
        sendAll(c->fd(), request.data(), request.size());
        // Until the server has dealt with it: a reply, or the connection closed.
        unsigned char reply[wire::headerSize];
        receiveAll(c->fd(), reply, sizeof(reply));
        outcome.bystanderMs = greeting.get();
        outcome.peakMiB = peak.mib();
    }
    return outcome;
}

// One connection sends count oneway greetings that wait for ever; a
// bystander's delayed greeting then either waits its turn (accepted, 1) or
// is refused at once (0).
double
bystanderAfterOneConnectionFills(int count, const Layers& layers)
{
    const auto s = server(layers);
    const auto c = sendWaitingForEver(s->port(), count);

    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(s->port()));
    const Demo::HelloPrx hello = helloProxy(communicator)->ice_invocationTimeout(20000);
    const Ice::ByteSeq none;
    const Ice::AsyncResultPtr waiting = hello->begin_sayHello(600000, std::make_pair(none.data(), none.data()));
    hello->ice_ping();
    const double accepted = waiting->isCompleted() ? 0 : 1;
    communicator->destroy();
    return accepted;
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

    double peak[2], after[2], bystanderMs[2];
    for(int limited = 0; limited < 2; ++limited)
    {
        stalledSenders(count(60), limited, peak[limited], after[limited], bystanderMs[limited]);
    }
    const std::string callers = std::to_string(count(60));
    report.add(paired("hostile.stalled.peak", callers + " callers stalled within a 60 MB greeting: server memory",
                      "MiB", {peak[1]}, lifted, {peak[0]}));
    report.add(paired("hostile.stalled.after", "the same, 2.5 s after they left", "MiB", {after[1]}, lifted, {after[0]},
                      nearIdle));
    // No goal: enough stalled callers hold all of any limit (see the README).
    report.add(paired("hostile.stalled.bystander", "a bystander's 60 MB greeting while they stall (-1: failed)", "ms",
                      {bystanderMs[1]}, lifted, {bystanderMs[0]}));

    double floodBystander[2];
    const double flood[2] = {onewayFlood(count(2000000), false, floodBystander[0]),
                             onewayFlood(count(2000000), true, floodBystander[1])};
    report.add(paired("hostile.oneway.held", std::to_string(count(2000000)) +
                                                 " oneway greetings that wait for ever: server memory",
                      "MiB", {flood[1]}, lifted, {flood[0]}, heldBounded));
    report.add(paired("hostile.oneway.bystander", "a bystander's 60 MB greeting then (-1: failed)", "ms",
                      {floodBystander[1]}, lifted, {floodBystander[0]}, served));

    // The flood's span: 15 s in a full run.
    const std::chrono::milliseconds floodSpan(s.rounds > 2 ? 15000 : 2000);
    const UnreadFlood unread[2] = {unreadFlood(false, floodSpan), unreadFlood(true, floodSpan)};
    const std::string floodName = "a " + std::to_string(floodSpan.count() / 1000) +
                                  " s flood of pings on one connection that never reads their replies";
    const std::string unbounded = "no bound (Greeting.MaxUnreadBytes=0) and no -t";
    report.add(paired("hostile.unread.peak", floodName + ": server memory above idle, at its highest", "MiB",
                      {unread[1].peakMiB - unread[1].idleMiB}, unbounded, {unread[0].peakMiB - unread[0].idleMiB},
                      valueAtMost(64, "above idle")));
    report.add(paired("hostile.unread.rate", "a bystander's small greetings a second during it", "greetings/s",
                      {unread[1].rateDuring}, "without the flood", {unread[1].rateAlone}, ratioAtLeast(0.8)));
    report.add(paired("hostile.unread.rate_unbounded", "the same, " + unbounded, "greetings/s",
                      {unread[0].rateDuring}, "without the flood", {unread[0].rateAlone}));
    report.add(paired("hostile.unread.alone_peak", "the flood going on alone as long again: server memory at its highest",
                      "MiB", {unread[1].lastPeakMiB}, unbounded, {unread[0].lastPeakMiB}));
    report.add(paired("hostile.unread.cut", "the flood's connections that the server closed", "connections",
                      {unread[1].cut}, unbounded, {unread[0].cut}, floodReached));
    report.add(paired("hostile.unread.served", "the server still answers after the flood (1) or not (0)", "served",
                      {unread[1].served}, unbounded, {unread[0].served}, stillServing));

    // A greeting over the server's Ice.MessageSizeMax (64 MiB): refused
    // without its bytes being held, and said so in the server's log.
    const std::size_t oversizedBytes = 200000000;
    const OversizedOutcome oversized = oversizedGreeting(oversizedBytes);
    report.add(alone("hostile.oversized.failed_after",
                     "a greeting of 200,000,000 bytes (over Ice.MessageSizeMax): ms until its caller's call fails "
                     "(-1: answered)",
                     "ms", stats({oversized.failedAfterMs}), Goal{Goal::Of::Value, Goal::Is::AtLeast, 0, "refused"}));
    report.add(alone("hostile.oversized.peak", "the same: server memory meanwhile", "MiB", stats({oversized.peakMiB}),
                     notExpanded));
    report.add(alone("hostile.oversized.warned", "the same: the server's log says so (1) or not (0)", "",
                     stats({oversized.warned}), Goal{Goal::Of::Value, Goal::Is::AtLeast, 1, "a warning in the server's log"}));

    // The shipped idle time in a full run.
    const std::chrono::seconds idle(s.rounds > 2 ? 6 : 1);
    double idleBystander[2];
    const double open[2] = {idleConnections(count(5000), idle, false, idleBystander[0]),
                            idleConnections(count(5000), idle, true, idleBystander[1])};
    report.add(paired("hostile.idle.open", std::to_string(count(5000)) + " idle connections still open after " +
                                               std::to_string(idle.count()) + " s idle and a margin",
                      "connections", {open[1]}, lifted, {open[0]}, valueAtMost(0)));
    report.add(paired("hostile.idle.bystander", "a bystander's 60 MB greeting while they are open (-1: failed)", "ms",
                      {idleBystander[1]}, lifted, {idleBystander[0]}, served));

    // One connection fills its share (the shipped 25,000), or with no share the whole bound.
    const int greedy = std::max(100000, count(2000000));
    const double admitted[2] = {
        bystanderAfterOneConnectionFills(greedy, Layers().set("Greeting.MaxWaitingPerConnection", "0")),
        bystanderAfterOneConnectionFills(greedy, Layers())};
    report.add(paired("hostile.share.bystander_accepted",
                      std::to_string(greedy) + " oneway greetings on one connection: a bystander's delayed "
                                               "greeting accepted (1) or refused (0)",
                      "accepted", {admitted[1]}, "no per-connection share", {admitted[0]}, accepted));

    // Facets of empty strings up to the message limit: compressed (the shipped
    // server refuses compressed requests), and not (bounded by the unit's
    // address-space limit).
    const int strings = std::max(1000, static_cast<int>(60000000 * std::min(1.0, s.loadShare * 10)));
    const AttackOutcome zipped[2] = {
        facetAttack(strings, true, Layers().set("Greeting.AcceptCompressed", "1"), RLIM_INFINITY),
        facetAttack(strings, true, Layers(), RLIM_INFINITY)};
    const std::string zippedName = "one compressed request of " + std::to_string(zipped[1].requestBytes) +
                                   " bytes, a facet of " + std::to_string(strings) + " empty strings";
    report.add(paired("hostile.compressed.peak", zippedName + ": server memory", "MiB", {zipped[1].peakMiB},
                      "compressed requests accepted", {zipped[0].peakMiB}, notExpanded));
    report.add(paired("hostile.compressed.bystander", "a bystander's 60 MB greeting meanwhile (-1: failed)", "ms",
                      {zipped[1].bystanderMs}, "compressed requests accepted", {zipped[0].bystanderMs}, served));

    const AttackOutcome plain[2] = {facetAttack(strings, false, Layers(), RLIM_INFINITY),
                                    facetAttack(strings, false, Layers(), unitAddressSpace())};
    const std::string plainName = "one request of " + std::to_string(plain[1].requestBytes) + " bytes, a facet of " +
                                  std::to_string(strings) + " empty strings";
    report.add(paired("hostile.facet.peak", plainName + ": server memory", "MiB", {plain[1].peakMiB},
                      "no address-space limit", {plain[0].peakMiB}, notExpanded));
    report.add(paired("hostile.facet.bystander", "a bystander's 60 MB greeting meanwhile (-1: failed)", "ms",
                      {plain[1].bystanderMs}, "no address-space limit", {plain[0].bystanderMs}, served));
}

}
