// The server's stop against whatever holds on: every way of stopping, with
// callers that never read their replies, read slowly, stop reading, ignore
// the close, freeze or sit idle, and with an output nobody reads, ends in
// order within the close's bound, and waits for the callers as long as it
// must; a configured close bound is waited and no more; the least
// configuration a server can run with stops the same. The server runs with
// the configuration that ships, a test's own settings layered on top; the
// hostile callers are raw peers of the project's own.

#include "support/Caller.h"
#include "support/MetricsFigures.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/ProcessTable.h"
#include "support/Programs.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <Ice/Process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace greeting
{

namespace
{

using Clock = std::chrono::steady_clock;

// The close's bound as shipped (Ice.Override.CloseTimeout=2000) and margin:
// well short of the 10 s that the endpoint's -t or the last resort take.
const std::chrono::seconds stopBound(6);
// What a stop must give a caller that does not acknowledge the close: the
// close's bound as shipped (a little less, for the timer's granularity).
const double closeBoundSeconds = 1.9;

double
secondsSince(Clock::time_point began)
{
    return std::chrono::duration<double>(Clock::now() - began).count();
}

std::pair<const Ice::Byte*, const Ice::Byte*>
small()
{
    static const Ice::Byte bytes[16] = {};
    return std::make_pair(bytes, bytes + sizeof(bytes));
}

// What a row's holder needs of the running server.
struct Scene
{
    int port;              // the server's endpoint
    int pagePort;          // its metrics page, where the row asks for one
    Demo::HelloPrx hello;  // a caller of the test's own
};

// The real client, its delayed greeting held by the server, frozen by
// SIGSTOP: it reads nothing more and never acknowledges the close. The
// server holds the greeting once the page counts it (a frozen client whose
// 60 MB request is still on its way would test nothing), and the client is
// frozen once all its threads are (one still running would acknowledge the
// close).
std::shared_ptr<void>
frozenClient(const Scene& scene)
{
    const auto client = std::make_shared<ClientProgram>(Layers().port(scene.port));
    client->waitUntilReady();
    const double before = metricsFigure(scene.pagePort, "greeting_waiting");
    EXPECT_GE(before, 0);
    client->write("d\n");
    EXPECT_TRUE(waitUntil([&] { return metricsFigure(scene.pagePort, "greeting_waiting") > before; }, waitBound))
        << "the server never held the client's greeting";
    client->signal(SIGSTOP);
    EXPECT_TRUE(waitUntil([&] { return frozen(client->pid()); }, waitBound)) << "the client never froze";
    return client;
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

// What holds on while the server stops: started against the running server,
// in position when start returns, held until the test lets go of it.
struct Holder
{
    const char* name;
    // How long the stop must wait for it, in seconds: the close's bound for
    // a caller that never acknowledges the close.
    double mustWait;
    bool needsPage;      // the server's metrics page on, to see the holder in position
    bool unreadOutput;   // the server's standard output a pipe that nobody reads
    std::function<std::shared_ptr<void>(const Scene&)> start;
};

const Holder holders[] = {
    {"NeverReads", closeBoundSeconds, false, false,
     [](const Scene& s) { return pipelining(s.port, PipeliningCaller::Reading::Never); }},
    {"ReadsSlowly", closeBoundSeconds, false, false,
     [](const Scene& s) { return pipelining(s.port, PipeliningCaller::Reading::Slowly); }},
    {"StopsReading", closeBoundSeconds, false, false,
     [](const Scene& s) { return pipelining(s.port, PipeliningCaller::Reading::StopsReading); }},
    {"IgnoresTheClose", closeBoundSeconds, false, false,
     [](const Scene& s) {
         // A validated connection with one reply read, and then nothing at
         // all: it neither reads the close message nor closes its end.
         const auto c = std::make_shared<RawConnection>(s.port);
         wire::Bytes message;
         EXPECT_TRUE(wire::receiveMessage(c->fd(), message));
         c->send(wire::request("ice_ping", {}, 1));
         EXPECT_TRUE(wire::receiveMessage(c->fd(), message));
         EXPECT_TRUE(wire::replySucceeded(message));
         return std::shared_ptr<void>(c);
     }},
    {"Frozen", closeBoundSeconds, true, false, frozenClient},
    {"Idle", closeBoundSeconds, false, false,
     [](const Scene& s) {
         // Accepted (the server's validation is in), and not a byte since.
         const auto c = std::make_shared<RawConnection>(s.port);
         wire::Bytes message;
         EXPECT_TRUE(wire::receiveMessage(c->fd(), message));
         EXPECT_EQ(wire::messageType(message.data()), wire::validateConnectionMessage);
         return std::shared_ptr<void>(c);
     }},
    {"UnreadOutput", 0, false, true,
     [](const Scene& s) {
         // Far more lines than the pipe and the server's buffer hold: every
         // greeting is answered all the same, on this connection and a new one.
         std::vector<Ice::AsyncResultPtr> immediate;
         for(int i = 0; i < 20000; ++i)
         {
             immediate.push_back(s.hello->begin_sayHello(0, small()));
         }
         for(const auto& r : immediate)
         {
             EXPECT_NO_THROW(s.hello->end_sayHello(r));
         }
         const Ice::CommunicatorPtr other = testCommunicator(Layers().port(s.port));
         EXPECT_NO_THROW(helloProxy(other)->sayHello(0, small()));
         other->destroy();
         return std::shared_ptr<void>();
     }},
};

struct StopPath
{
    const char* name;
    // Stops the server; adminPort is where its Process facet listens.
    void (*stop)(ServerProgram& server, const Demo::HelloPrx& hello, int adminPort);
    bool needsAdmin;
};

const StopPath stopPaths[] = {
    {"SIGTERM", [](ServerProgram& server, const Demo::HelloPrx&, int) { server.signal(SIGTERM); }, false},
    {"SIGINT", [](ServerProgram& server, const Demo::HelloPrx&, int) { server.signal(SIGINT); }, false},
    {"SIGHUP", [](ServerProgram& server, const Demo::HelloPrx&, int) { server.signal(SIGHUP); }, false},
    {"RemoteShutdown", [](ServerProgram&, const Demo::HelloPrx& hello, int) { hello->shutdown(); }, false},
    {"ProcessFacet",
     [](ServerProgram&, const Demo::HelloPrx& hello, int adminPort) {
         Ice::ProcessPrx::uncheckedCast(hello->ice_getCommunicator()->stringToProxy(
                                            "server/admin -f Process:tcp -h 127.0.0.1 -p " + std::to_string(adminPort)))
             ->shutdown();
     },
     true},
};

class ServerStopTest : public ::testing::TestWithParam<std::tuple<Holder, StopPath>>
{
};

void
PrintTo(const Holder& holder, std::ostream* out)
{
    *out << holder.name;
}

void
PrintTo(const StopPath& path, std::ostream* out)
{
    *out << path.name;
}

}

// Each holder against each way of stopping: the server ends with 0 within
// the close's bound and a margin, not through the last resort, and not
// before it has given the holder its due; a delayed greeting that waits
// meanwhile is cancelled. The bound on unread replies is lifted, so that it
// is the stop itself that copes with them (with the bound, the pipelining
// callers are cut off before the stop begins).
TEST_P(ServerStopTest, EndsInOrderWithinTheClosesBound)
{
    const Holder& holder = std::get<0>(GetParam());
    const StopPath& path = std::get<1>(GetParam());
    const int pagePort = holder.needsPage ? freePort() : 0;
    const int adminPort = path.needsAdmin ? freePort() : 0;
    Layers layers = Layers().set("Greeting.MaxUnreadBytes", "0").set("Greeting.MaxUnreadBytesTotal", "0");
    if(holder.needsPage)
    {
        layers = withMetricsPage(layers, pagePort);
    }
    if(path.needsAdmin)
    {
        layers.set("Ice.Admin.Endpoints", "tcp -h 127.0.0.1 -p " + std::to_string(adminPort))
            .set("Ice.Admin.InstanceName", "server");
    }
    int output[2] = {-1, -1};
    Streams streams;
    if(holder.unreadOutput)
    {
        ASSERT_EQ(pipe(output), 0);
        streams.output = output[1];
    }
    ServerProgram server(layers, {}, streams);
    if(holder.unreadOutput)
    {
        close(output[1]);
    }
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx hello = helloProxy(communicator);
    hello->ice_ping();

    const std::shared_ptr<void> holding = holder.start({server.port(), pagePort, hello});
    // Queued once the ping behind it on the same connection is answered.
    const Ice::AsyncResultPtr waiting = hello->begin_sayHello(600000, small());
    hello->ice_ping();

    const Clock::time_point began = Clock::now();
    path.stop(server, hello, adminPort);
    const int status = server.wait(stopBound);
    const double took = secondsSince(began);
    std::cout << "stop " << path.name << " held by " << holder.name << ": status " << status << " after " << took
              << " s\n";
    EXPECT_EQ(status, 0) << server.err();
    EXPECT_GE(took, holder.mustWait) << "the stop did not wait for the holder";
    EXPECT_THROW(hello->end_sayHello(waiting), Demo::RequestCanceledException);
    EXPECT_EQ(server.err().find("did not complete its shutdown"), std::string::npos) << server.err();
    if(holder.unreadOutput)
    {
        close(output[0]);
        EXPECT_GT(droppedLines(server.err()), 0) << server.err();
    }
    communicator->destroy();
}

INSTANTIATE_TEST_SUITE_P(HoldersAndStops, ServerStopTest,
                         ::testing::Combine(::testing::ValuesIn(holders), ::testing::ValuesIn(stopPaths)),
                         [](const ::testing::TestParamInfo<ServerStopTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// An operator who gives callers longer to acknowledge the close than the
// server's former 10 s for a whole shutdown: the stop waits that bound, and
// ends in order, with 0, once it is over (the last resort lies beyond it).
TEST(ServerStopBoundTest, AConfiguredCloseBoundIsWaitedAndNoMore)
{
    const std::chrono::seconds closeBound(12);
    const int pagePort = freePort();
    ServerProgram server(withMetricsPage(Layers().set("Ice.Override.CloseTimeout", "12000"), pagePort));
    server.waitUntilReady();
    const std::shared_ptr<void> frozen = frozenClient({server.port(), pagePort, Demo::HelloPrx()});
    const Clock::time_point began = Clock::now();
    server.signal(SIGTERM);
    const int status = server.wait(closeBound + stopBound);
    const double took = secondsSince(began);
    std::cout << "stop SIGTERM with a frozen client and Ice.Override.CloseTimeout=12000: status " << status
              << " after " << took << " s\n";
    EXPECT_EQ(status, 0) << server.err();
    // It did wait for the frozen client: the stop is the bound's, not an empty server's.
    EXPECT_GE(took, 11.9);
    EXPECT_EQ(server.err(), "");
}

// config.server holds the shipped endpoints and size limit and nothing else,
// the least a server can run with (the program fixture always puts the
// shipped file beneath). Each way of stopping ends the server in order, with
// 0, once the close's own bound has cut that caller off; the last resort for
// a middleware that cannot complete is not reached.
TEST(ServerStopLeastConfigurationTest, ACallerThatIgnoresTheCloseCannotHoldAStop)
{
    const struct
    {
        const char* name;
        void (*stop)(Process& server, const Demo::HelloPrx& hello);
        const char* out;
    } cases[] = {
        {"SIGTERM", [](Process& server, const Demo::HelloPrx&) { server.signal(SIGTERM); }, "Hello World!\n"},
        {"remote shutdown", [](Process&, const Demo::HelloPrx& hello) { hello->shutdown(); },
         "Hello World!\nShutting down...\n"},
    };
    const Ice::PropertiesPtr shipped = Ice::createProperties();
    shipped->load(serverFile("config.server"));
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int port = freePort();
        const TempDir folder;
        folder.write("config.server",
                     "Hello.Endpoints=" + Layers().port(port).apply(serverFile("config.server"), "Hello.Endpoints")
                                              ->getProperty("Hello.Endpoints") +
                         "\nIce.MessageSizeMax=" + shipped->getProperty("Ice.MessageSizeMax") + "\n");
        Process server({serverBinary()}, folder.path());
        ASSERT_TRUE(waitForPort(port, waitBound)) << server.err();

        RawConnection holding(port);
        wire::Bytes validation;
        ASSERT_TRUE(wire::receiveMessage(holding.fd(), validation));
        ASSERT_EQ(wire::messageType(validation.data()), wire::validateConnectionMessage);
        const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(port));
        const Demo::HelloPrx hello = helloProxy(communicator);
        const Ice::ByteSeq none;
        hello->sayHello(0, std::make_pair(none.data(), none.data()));

        const Clock::time_point began = Clock::now();
        c.stop(server, hello);
        ASSERT_EQ(server.wait(stopBound), 0) << server.err();
        // The 2 s that the server itself gives a caller to acknowledge the close.
        EXPECT_GE(secondsSince(began), closeBoundSeconds);
        EXPECT_EQ(server.out(), c.out);
        EXPECT_EQ(server.err(), "");
        communicator->destroy();
    }
}

}
