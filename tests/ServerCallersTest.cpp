// The server's promises against callers that are not polite: every stop
// ends in order within the close's bound whatever its callers do (never
// read their replies, read slowly, stop reading, freeze, ignore the close);
// a connection whose caller leaves its replies unread is closed before it
// costs the server its memory; an idle connection is closed; a request
// beyond the size limit is reported; and the middleware's settings that
// these rest on stop the server at start when they are malformed. The
// server runs with the configuration that ships, a test's own settings
// layered on top; the hostile callers are raw peers of the project's own.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/Programs.h"
#include "support/ServiceLimits.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <thread>

namespace greeting
{

namespace
{

using Clock = std::chrono::steady_clock;

// The close's bound as shipped (Ice.Override.CloseTimeout=2000) and margin:
// well short of the 10 s that the endpoint's -t or the last resort take.
const std::chrono::seconds stopBound(6);

// A caller, started against the server's port; it holds what it is until
// the test lets go of it.
struct Caller
{
    const char* name;
    std::function<std::shared_ptr<void>(int port)> start;
};

// How many connections to 127.0.0.1:port are established, on the server's
// side (the kernel's table of IPv4 connections).
int
establishedTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while(std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::string::size_type colon = local.find(':');
        if(colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01")
        {
            ++count;
        }
    }
    return count;
}

// Enough pings that their replies fill the kernel's buffers many times over
// (a reply is 19 bytes on the wire).
const std::int64_t pipelined = 300000;

std::shared_ptr<void>
pipelining(int port, PipeliningCaller::Reading reading)
{
    const auto caller = std::make_shared<PipeliningCaller>(port, reading, pipelined);
    // The requests are all in the server, and their replies wait there.
    EXPECT_TRUE(caller->sent(waitBound));
    EXPECT_FALSE(caller->cut());
    return caller;
}

const Caller callers[] = {
    {"NeverReads", [](int port) { return pipelining(port, PipeliningCaller::Reading::Never); }},
    {"ReadsSlowly", [](int port) { return pipelining(port, PipeliningCaller::Reading::Slowly); }},
    {"StopsReading", [](int port) { return pipelining(port, PipeliningCaller::Reading::StopsReading); }},
    {"IgnoresTheClose",
     [](int port) {
         // A validated connection with one reply read, and then nothing at
         // all: it neither reads the close message nor closes its end.
         const auto c = std::make_shared<RawConnection>(port);
         wire::Bytes message;
         EXPECT_TRUE(wire::receiveMessage(c->fd(), message));
         c->send(wire::request("ice_ping", {}, 1));
         EXPECT_TRUE(wire::receiveMessage(c->fd(), message));
         EXPECT_TRUE(wire::replySucceeded(message));
         return std::shared_ptr<void>(c);
     }},
    {"Frozen",
     [](int port) {
         // The real client, its delayed greeting waiting, stopped by SIGSTOP
         // once its connection is up (the greeting itself follows at once).
         const int before = establishedTo(port);
         const auto client = std::make_shared<ClientProgram>(Layers().port(port));
         client->waitUntilReady();
         client->write("d\n");
         EXPECT_TRUE(waitUntil([&] { return establishedTo(port) > before; }, waitBound));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         client->signal(SIGSTOP);
         return std::shared_ptr<void>(client);
     }},
};

struct StopPath
{
    const char* name;
    void (*stop)(ServerProgram& server, const Demo::HelloPrx& hello);
};

const StopPath stopPaths[] = {
    {"SIGTERM", [](ServerProgram& server, const Demo::HelloPrx&) { server.signal(SIGTERM); }},
    {"SIGINT", [](ServerProgram& server, const Demo::HelloPrx&) { server.signal(SIGINT); }},
    {"RemoteShutdown", [](ServerProgram&, const Demo::HelloPrx& hello) { hello->shutdown(); }},
};

class StopTest : public ::testing::TestWithParam<std::tuple<Caller, StopPath>>
{
};

void
PrintTo(const Caller& caller, std::ostream* out)
{
    *out << caller.name;
}

void
PrintTo(const StopPath& path, std::ostream* out)
{
    *out << path.name;
}

}

// Each caller against each way of stopping: the server ends with 0 within
// the close's bound and a margin, and not through the last resort. The
// bound on unread replies is lifted, so that it is the stop itself that
// copes with them (with the bound, the pipelining callers are cut off
// before the stop begins).
TEST_P(StopTest, EndsInOrderWithinTheClosesBound)
{
    const Caller& caller = std::get<0>(GetParam());
    const StopPath& path = std::get<1>(GetParam());
    ServerProgram server(Layers().set("Greeting.MaxUnreadBytes", "0"));
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx hello = helloProxy(communicator);
    hello->ice_ping();

    const std::shared_ptr<void> holding = caller.start(server.port());
    const Clock::time_point began = Clock::now();
    path.stop(server, hello);
    const int status = server.wait(stopBound);
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::cout << "stop " << path.name << " with a caller that " << caller.name << ": status " << status << " after "
              << took << " s\n";
    EXPECT_EQ(status, 0) << server.err();
    EXPECT_EQ(server.err().find("did not complete its shutdown"), std::string::npos) << server.err();
    communicator->destroy();
}

INSTANTIATE_TEST_SUITE_P(CallersAndStops, StopTest, ::testing::Combine(::testing::ValuesIn(callers),
                                                                      ::testing::ValuesIn(stopPaths)),
                         [](const ::testing::TestParamInfo<StopTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// An operator who gives callers longer to acknowledge the close than the
// server's former 10 s for a whole shutdown: the stop waits that bound, and
// ends in order, with 0, once it is over (the last resort lies beyond it).
TEST(StopBoundTest, AConfiguredCloseBoundIsWaitedAndNoMore)
{
    const std::chrono::seconds closeBound(12);
    ServerProgram server(Layers().set("Ice.Override.CloseTimeout", "12000"));
    server.waitUntilReady();
    const std::shared_ptr<void> frozen = callers[4].start(server.port());
    const Clock::time_point began = Clock::now();
    server.signal(SIGTERM);
    const int status = server.wait(closeBound + stopBound);
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::cout << "stop SIGTERM with a frozen client and Ice.Override.CloseTimeout=12000: status " << status
              << " after " << took << " s\n";
    EXPECT_EQ(status, 0) << server.err();
    // It did wait for the frozen client: the stop is the bound's, not an empty server's.
    EXPECT_GE(took, 11.0);
    EXPECT_EQ(server.err(), "");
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
    EXPECT_TRUE(server->waitForErr(serverBinary() + ": closed 1 connection forcefully whose caller left more than "
                                                    "1048576 bytes of replies unread (Greeting.MaxUnreadBytes); 1 "
                                                    "since the start\n"))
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
    EXPECT_NE(server.err().find("; 3 since the start\n"), std::string::npos) << server.err();
    communicator->destroy();
}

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
        EXPECT_EQ(hidden.wait(), 1);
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
    EXPECT_TRUE(flood.sent(waitBound));
    EXPECT_TRUE(flood.cut());
    EXPECT_EQ(page.stop(), 0);
}

// An idle connection is closed 6 to 9 s after its last traffic, as
// config.server promises (Ice.ACM.Server.*): the server's close message,
// then the end of the stream.
TEST(IdleConnectionTest, IsClosedSixToNineSecondsAfterItsLastTraffic)
{
    ServerProgram server;
    server.waitUntilReady();
    RawConnection idle(server.port());
    wire::Bytes message;
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    idle.send(wire::request("ice_ping", {}, 1));
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    const Clock::time_point last = Clock::now();

    // Bounded: with the idle close off, nothing ever comes.
    pollfd p = {idle.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 12000), 1) << "the idle connection is still open after 12 s";
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    const double after = std::chrono::duration<double>(Clock::now() - last).count();
    EXPECT_EQ(wire::messageType(message.data()), wire::closeConnectionMessage);
    std::cout << "idle connection closed after " << after << " s\n";
    // The middleware looks every half of its 6 s; a little leeway for a loaded host.
    EXPECT_GE(after, 5.5);
    EXPECT_LE(after, 10.0);
    EXPECT_TRUE(idle.peerCloses(waitBound));
    EXPECT_EQ(server.stop(), 0);
}

// A request larger than Ice.MessageSizeMax closes its connection, and is
// said as a warning with its count, at most one line a second; what came
// after the last line is said at the stop.
TEST(OversizedRequestTest, IsReportedAndCounted)
{
    ServerProgram server;
    server.waitUntilReady();
    const int requests = 4;
    for(int i = 0; i < requests; ++i)
    {
        RawConnection c(server.port());
        wire::Bytes message;
        ASSERT_TRUE(wire::receiveMessage(c.fd(), message));
        c.send(wire::header(wire::requestMessage, 100 * 1024 * 1024));
        EXPECT_TRUE(c.peerCloses(waitBound));
    }
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    EXPECT_NO_THROW(helloProxy(communicator)->ice_ping());
    EXPECT_EQ(server.stop(), 0);
    const std::string line = ": refused 1 request larger than 65536 KiB (Ice.MessageSizeMax) and closed the "
                             "connection of each; 1 since the start\n";
    EXPECT_EQ(occurrences(server.err(), line), 1) << server.err();
    EXPECT_NE(server.err().find("; " + std::to_string(requests) + " since the start\n"), std::string::npos)
        << server.err();
    communicator->destroy();
}

// The middleware's settings that a stop's bound, the idle close and the
// stall bound rest on: a malformed value stops the server at start, with
// 1 and a line that names the setting, its value and what it takes (the
// middleware itself would only warn, and go on without them).
TEST(MiddlewareSettingsTest, AMalformedValueStopsTheServerAtStart)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* err;
    } cases[] = {
        {"Ice.Override.CloseTimeout", "soon", "Ice.Override.CloseTimeout=soon is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "2s", "Ice.Override.CloseTimeout=2s is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "0", "Ice.Override.CloseTimeout=0 is out of range (1 to 2147483647)"},
        {"Ice.Override.CloseTimeout", "-1", "Ice.Override.CloseTimeout=-1 is out of range (1 to 2147483647)"},
        {"Ice.ACM.Server.Timeout", "6s", "Ice.ACM.Server.Timeout=6s is not a whole number of seconds"},
        {"Ice.ACM.Server.Timeout", "-6", "Ice.ACM.Server.Timeout=-6 is out of range (0 to 2147483647)"},
        {"Ice.ACM.Server.Close", "yes", "Ice.ACM.Server.Close=yes is not a whole number"},
        {"Ice.ACM.Server.Close", "5", "Ice.ACM.Server.Close=5 is out of range (0 to 4)"},
        {"Ice.ACM.Server.Heartbeat", "4", "Ice.ACM.Server.Heartbeat=4 is out of range (0 to 3)"},
        {"Ice.MessageSizeMax", "64MiB", "Ice.MessageSizeMax=64MiB is not a number of KiB"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t soon",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t soon: -t soon is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t 0",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t 0: -t 0 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        // The middleware's parser would take -1 for an option of its own.
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t -1",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t -1: -t -1 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
    };
    for(const auto& c : cases)
    {
        ServerProgram refused(Layers().set(c.name, c.value));
        EXPECT_EQ(refused.wait(), 1) << c.name << "=" << c.value;
        // After the middleware's own warnings, if any, of a value it cannot read.
        const std::string line = serverBinary() + ": " + c.err + "\n";
        const std::string err = refused.err();
        EXPECT_TRUE(err.size() >= line.size() && err.compare(err.size() - line.size(), line.size(), line) == 0)
            << err;
    }
    // What the middleware takes for none, and a bound of one's own, serve.
    for(const char* endpoints : {"tcp -h 127.0.0.1 -p 0 -t infinite", "tcp -h 127.0.0.1 -p 0 -t 5000"})
    {
        ServerProgram serving(Layers().set("Hello.Endpoints", endpoints).set("Ice.PrintAdapterReady", "1"));
        EXPECT_TRUE(serving.waitForOut("Hello ready\n")) << endpoints << serving.err();
        EXPECT_EQ(serving.stop(), 0);
    }
}

}
