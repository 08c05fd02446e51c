// A connection whose caller leaves its replies unread (never reads them,
// reads slowly, stops reading) is closed before it costs the server its
// memory, and only that connection. The server runs with the configuration
// that ships, a test's own settings layered on top; the hostile callers are
// raw peers of the project's own.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/Programs.h"
#include "support/ServiceLimits.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace greeting
{

namespace
{

// The close's bound as shipped (Ice.Override.CloseTimeout=2000) and margin:
// well short of the 10 s that the endpoint's -t or the last resort take.
const std::chrono::seconds stopBound(6);

// The refusal line's words for a connection cut by the bound on one
// connection, and by the bound on all together.
const std::string unreadLine = "closed 1 connection forcefully whose caller left replies unread that held more than "
                               "1048576 bytes of the server's memory (Greeting.MaxUnreadBytes)";
const std::string unreadTotalLine = "forcefully that held the most unread replies when those of all connections "
                                    "together held more than 8388608 bytes of the server's memory "
                                    "(Greeting.MaxUnreadBytesTotal)";

// Short of the endpoint's -t, which would cut a caller that never reads too,
// 10 s after the server's first write that the kernel did not take (later
// than the flood's start): a cut within it is the bound's.
const std::chrono::seconds cutBound(8);

// The server's resident memory, sampled every 20 ms on a thread of its own
// for the lifetime of the object: the highest seen.
class MemoryPeak
{
public:
    explicit MemoryPeak(const ServerProgram& server) :
        _server(server),
        _peak(server.residentKiB()),
        _ending(false),
        _thread([this] {
            while(!_ending)
            {
                try
                {
                    _peak = std::max(_peak.load(), _server.residentKiB());
                }
                catch(const std::exception&)
                {
                    return; // the server has gone
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }

    ~MemoryPeak()
    {
        _ending = true;
        _thread.join();
    }

    long peakKiB() const { return _peak; }

private:
    const ServerProgram& _server;
    std::atomic<long> _peak;
    std::atomic<bool> _ending;
    std::thread _thread;
};

// Bytes that callers have sent to 127.0.0.1:port and the server has not
// read yet (the kernel's table of IPv4 connections, the server's side). Only
// the normal build's many-callers test uses it.
[[maybe_unused]] long
unreadByServer(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    long unread = 0;
    while(std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::string::size_type colon = local.find(':');
        if(colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01")
        {
            unread += std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return unread;
}

// A bystander that pings the server one call after another on a thread of
// its own for the lifetime of the object: how long its slowest call took,
// and how many failed.
class Bystander
{
public:
    explicit Bystander(const Demo::HelloPrx& hello) :
        _ending(false),
        _slowest(0),
        _failed(0),
        _calls(0),
        _thread([this, hello] {
            while(!_ending)
            {
                const auto began = std::chrono::steady_clock::now();
                try
                {
                    hello->ice_ping();
                }
                catch(const Ice::Exception&)
                {
                    ++_failed;
                }
                const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - began)
                                                        .count());
                _slowest = std::max(_slowest.load(), took);
                ++_calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }

    ~Bystander()
    {
        _ending = true;
        _thread.join();
    }

    long slowestMs() const { return _slowest; }
    int failed() const { return _failed; }
    int calls() const { return _calls; }

private:
    std::atomic<bool> _ending;
    std::atomic<long> _slowest;
    std::atomic<int> _failed;
    std::atomic<int> _calls;
    std::thread _thread;
};

}

// A caller that pipelines pings and never reads a reply, against the server
// under the unit's address-space limit: its connection is closed once its
// unread replies pass the bound, said and counted, again for each new
// connection it opens; the server goes on serving, the greetings of another
// caller that wait meanwhile are untouched, and the stop ends in order.
// (The sanitizers need more address space than any such limit.)
#ifndef GREETING_SANITIZED
TEST(UnreadRepliesTest, AFloodOfUnreadRepliesCostsOnlyItsConnection)
{
    const std::unique_ptr<ServerProgram> server = serverWithAddressSpace(Layers(), unitAddressSpace());
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server->port()));
    const Demo::HelloPrx bystander = helloProxy(communicator);
    const auto waiting = startWaitingGreetings(bystander, 3);

    const int floods = 3;
    for(int i = 0; i < floods; ++i)
    {
        PipeliningCaller flood(server->port(), PipeliningCaller::Reading::Never, 0);
        EXPECT_TRUE(flood.sent(waitBound)) << "flood " << i;
        EXPECT_TRUE(flood.cut()) << "flood " << i;
        const Ice::Byte none = 0;
        EXPECT_NO_THROW(bystander->sayHello(0, std::make_pair(&none, &none)));
    }
    for(const auto& r : waiting)
    {
        EXPECT_FALSE(r->isCompleted());
    }
    EXPECT_TRUE(server->waitForErr(serverBinary() + ": " + unreadLine + "; 1 since the start\n"))
        << server->err();

    server->signal(SIGTERM);
    for(const auto& r : waiting)
    {
        EXPECT_THROW(bystander->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(server->wait(stopBound), 0) << server->err();
    // Every closed connection is in the lines' counts, the last at the stop.
    EXPECT_NE(server->err().find("; " + std::to_string(floods) + " since the start\n"), std::string::npos)
        << server->err();
    // The bystander's own greetings: one behind its waiting ones, one after each flood.
    EXPECT_EQ(occurrences(server->out(), "Hello World!\n"), floods + 1) << server->out();
    communicator->destroy();
}
#endif

// Every caller whose replies fall behind by more than the bound is cut,
// whether it never reads, reads slowly or stops reading; the server goes on
// serving each time.
TEST(UnreadRepliesTest, EveryCallerThatFallsBehindIsCut)
{
    ServerProgram server;
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx bystander = helloProxy(communicator);
    const struct
    {
        const char* name;
        PipeliningCaller::Reading reading;
    } readings[] = {{"NeverReads", PipeliningCaller::Reading::Never},
                    {"ReadsSlowly", PipeliningCaller::Reading::Slowly},
                    {"StopsReading", PipeliningCaller::Reading::StopsReading}};
    for(const auto& r : readings)
    {
        SCOPED_TRACE(r.name);
        // Replies of 19 bytes each: 3,000,000 of them are some 50 times the bound.
        PipeliningCaller flood(server.port(), r.reading, 3000000);
        EXPECT_TRUE(flood.sent(waitBound));
        EXPECT_TRUE(flood.cut());
        const Ice::Byte none = 0;
        EXPECT_NO_THROW(bystander->sayHello(0, std::make_pair(&none, &none)));
    }
    EXPECT_EQ(server.stop(), 0);
    // Each cut by the bound on its connection, said as such (the first line
    // at once).
    EXPECT_NE(server.err().find(": " + unreadLine + "; 1 since the start\n"), std::string::npos) << server.err();
    EXPECT_NE(server.err().find("; 3 since the start\n"), std::string::npos) << server.err();
    // The cut itself is said once, in that line: not again by the middleware
    // for each dispatch it cut short.
    EXPECT_EQ(server.err().find("ConnectionManuallyClosedException"), std::string::npos) << server.err();
    communicator->destroy();
}

// A caller that reads its replies is never cut, however many it has had:
// what the connection has written is no longer counted. Pings one after
// another, with a bound of a dozen waiting replies on the connection and on
// all.
TEST(UnreadRepliesTest, ACallerThatReadsIsNeverCut)
{
    ServerProgram server(Layers().set("Greeting.MaxUnreadBytes", "5000").set("Greeting.MaxUnreadBytesTotal", "5000"));
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx hello = helloProxy(communicator);
    // 20,000 replies of 19 bytes each: 380 KB on the wire, 8 MB of waiting
    // replies were nothing subtracted.
    for(int i = 0; i < 20000; ++i)
    {
        ASSERT_NO_THROW(hello->ice_ping()) << "ping " << i;
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("closed"), std::string::npos) << server.err();
    communicator->destroy();
}

// Callers that never read, each without a bound of its own, whose unread
// replies add up beyond the bound on all connections: the one that holds
// the most is cut, said as such, and again while they add up; a bystander
// is served meanwhile, and the stop ends in order.
TEST(UnreadRepliesTest, BeyondTheTotalTheLargestHoldersAreCut)
{
    ServerProgram server(Layers().set("Greeting.MaxUnreadBytes", "0").set("Greeting.MaxUnreadBytesTotal", "8388608"));
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx bystander = helloProxy(communicator);
    std::vector<std::unique_ptr<PipeliningCaller>> floods;
    for(int i = 0; i < 4; ++i)
    {
        floods.emplace_back(new PipeliningCaller(server.port(), PipeliningCaller::Reading::Never, 0));
    }
    // While two or more of them hold replies, the total is passed again and
    // again: three are cut for it. The last one passes it only on its own,
    // which takes as long as the server takes to read 20,000 of its
    // requests; under AddressSanitizer at full load that once took longer
    // than the test waits, so the fourth cut is counted when it comes.
    EXPECT_TRUE(server.waitForErr(": closed 1 connection " + unreadTotalLine + "; 1 since the start\n")) << server.err();
    EXPECT_TRUE(waitUntil(
        [&] { return std::count_if(floods.begin(), floods.end(), [](const auto& f) { return f->cut(); }) >= 3; },
        waitBound));
    EXPECT_NO_THROW(bystander->ice_ping());
    EXPECT_EQ(server.stop(), 0);
    const std::string err = server.err();
    EXPECT_TRUE(err.find("; 3 since the start\n") != std::string::npos ||
                err.find("; 4 since the start\n") != std::string::npos)
        << err;
    EXPECT_EQ(server.err().find("Greeting.MaxUnreadBytes)"), std::string::npos) << server.err();
    communicator->destroy();
}

// Many callers at once, each with a 4 KiB receive buffer, pipelining 90,000
// pings and reading 2 KiB every 4 s (within a bound that counted bytes on the
// wire, each held 12.6 MiB of the server's memory, and 130 of them took the
// server to the unit's address-space limit in 30 s): under that limit, they
// are cut by the bounds, the server has memory for all it does, a bystander
// is served throughout, and the stop ends in order. The figures (the peak
// above idle, the bystander's slowest call) are printed; the benchmarks'
// hostile.unread figures judge them.
#ifndef GREETING_SANITIZED
TEST(UnreadRepliesTest, ManyTricklingCallersCannotAddUp)
{
    const std::unique_ptr<ServerProgram> server = serverWithAddressSpace(Layers(), unitAddressSpace());
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server->port()));
    const Demo::HelloPrx hello = helloProxy(communicator);
    hello->ice_ping();
    const long idle = server->residentKiB();
    const std::size_t errBefore = server->err().size();
    std::vector<std::unique_ptr<PipeliningCaller>> callers;
    int cut = 0;
    long peak = 0;
    long slowest = 0;
    int failed = 0;
    {
        const MemoryPeak memory(*server);
        const Bystander bystander(hello);
        for(int i = 0; i < 130; ++i)
        {
            callers.emplace_back(new PipeliningCaller(server->port(), PipeliningCaller::Reading::Trickles, 90000, 4096));
        }
        for(const auto& caller : callers)
        {
            EXPECT_TRUE(caller->sent(waitBound));
        }
        // The server has read every request it has not cut (one dispatch
        // thread for 11,700,000 pings), ...
        EXPECT_TRUE(waitUntil([&] { return unreadByServer(server->port()) == 0; }, 3 * waitBound));
        // ... and one more trickle of each: what the bounds left has its
        // read (each has replies to read long after the test).
        std::vector<std::int64_t> readsBefore;
        for(const auto& caller : callers)
        {
            readsBefore.push_back(caller->reads());
        }
        EXPECT_TRUE(waitUntil(
            [&] {
                for(std::size_t i = 0; i < callers.size(); ++i)
                {
                    if(!callers[i]->cut() && callers[i]->reads() <= readsBefore[i])
                    {
                        return false;
                    }
                }
                return true;
            },
            waitBound));
        // A caller that was cut learns of it only once it has read what
        // was on its way to it, a trickle at a time.
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::any_of(callers.begin(), callers.end(),
                                   [](const std::unique_ptr<PipeliningCaller>& c) { return c->cut(); });
            },
            waitBound));
        for(const auto& caller : callers)
        {
            cut += caller->cut() ? 1 : 0;
        }
        peak = memory.peakKiB();
        slowest = bystander.slowestMs();
        failed = bystander.failed();
    }
    std::cout << "130 trickling callers: " << cut << " cut, server peak " << (peak - idle) / 1024
              << " MiB above idle (" << idle / 1024 << " MiB), the bystander's slowest ping " << slowest
              << " ms, log grown by " << server->err().size() - errBefore << " bytes\n";
    EXPECT_GT(cut, 0);
    EXPECT_EQ(failed, 0);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(stopBound), 0) << server->err();
    EXPECT_EQ(server->err().find("bad_alloc"), std::string::npos) << server->err().substr(0, 4000);
    EXPECT_EQ(server->err().find("MemoryLimitException"), std::string::npos) << server->err().substr(0, 4000);
    communicator->destroy();
}
#endif

// Where the middleware's administration is on, its metrics pass the server's
// observer only what an enabled view covers. With the server's own view
// disabled and no other view that covers the callers, the bound could see
// nothing: the server refuses to start, saying so. The metrics page's view
// covers the adapter's connections and dispatches, and the bound holds.
TEST(UnreadRepliesTest, TheMiddlewaresMetricsCannotHideTheReplies)
{
    {
        ServerProgram hidden(Layers()
                                 .set("Ice.Admin.Enabled", "1")
                                 .set("Ice.Admin.InstanceName", "server")
                                 .set("IceMX.Metrics.GreetingCallers.Disabled", "1"));
        ASSERT_EQ(hidden.wait(), 1);
        EXPECT_NE(hidden.err().find("the middleware's metrics hide the connections' replies from the server (is "
                                    "IceMX.Metrics.GreetingCallers disabled?)"),
                  std::string::npos)
            << hidden.err();
    }
    ServerProgram page(Layers()
                           .set("Greeting.Metrics", "127.0.0.1:" + std::to_string(freePort()))
                           .set("IceMX.Metrics.GreetingCallers.Disabled", "1"));
    page.waitUntilReady();
    PipeliningCaller flood(page.port(), PipeliningCaller::Reading::Never, 0);
    // By the bound, well before the endpoint's -t would cut it.
    EXPECT_TRUE(flood.sent(cutBound));
    EXPECT_TRUE(flood.cut());
    EXPECT_TRUE(page.waitForErr(": " + unreadLine + "; 1 since the start\n")) << page.err();
    EXPECT_EQ(page.stop(), 0);
}

}
