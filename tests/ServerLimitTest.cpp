// The server in careless and hostile surroundings: callers that leave or
// freeze, bounds and a connection's share, compressed requests, stops that
// nothing holds, an output nobody reads, closed standard streams, a size
// limit that cannot carry a greeting. The server runs with the configuration
// that ships, a test's own settings layered on top.

#include "support/Caller.h"
#include "support/MetricsFigures.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/ServiceLimits.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <IceUtil/Monitor.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

namespace
{


// A stop ends the server within a few seconds, whatever its callers and its
// output do: the 2 s that a caller has to acknowledge the close, and margin.
const std::chrono::seconds stopBound(6);
// The real server with the shipped configuration and the test's layers, and
// callers configured as the client is.
class ServerLimitTest : public ::testing::Test
{
protected:
    void startServer(const Layers& layers = Layers(), const Streams& streams = Streams())
    {
        server = std::make_unique<ServerProgram>(layers, std::vector<std::string>(), streams);
        server->waitUntilReady();
    }

    // Every call is bounded, so that a server that hangs fails the test.
    Demo::HelloPrx caller()
    {
        communicators.push_back(testCommunicator(Layers().port(server->port())));
        return helloProxy(communicators.back())
            ->ice_invocationTimeout(static_cast<int>(std::chrono::milliseconds(waitBound).count()));
    }

    void TearDown() override
    {
        for(const auto& c : communicators)
        {
            c->destroy();
        }
    }

    static std::pair<const Ice::Byte*, const Ice::Byte*> small()
    {
        static const Ice::Byte bytes[16] = {};
        return std::make_pair(bytes, bytes + sizeof(bytes));
    }

    std::unique_ptr<ServerProgram> server;
    std::vector<Ice::CommunicatorPtr> communicators;
};

// A client that sends d and leaves at once. Its greeting waits its delay as
// every greeting does and is answered into the closed connection, and the
// next caller's greeting waits its own full delay after it; only where the
// server is to cancel a departed caller's greetings does the next one come
// sooner, and no line is printed for the departed one.
TEST_F(ServerLimitTest, ADepartedCallersGreetingWaitsItsDelayUnlessCancelledSo)
{
    const struct
    {
        const char* cancelWhenCallerGone;
        int belated;
        bool nextAfterBoth;
    } cases[] = {
        {nullptr, 2, true},
        {"1", 1, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.cancelWhenCallerGone ? "cancelled when the caller is gone" : "as shipped");
        // The page shows when the server has taken the departed caller's
        // greeting: waiting, or cancelled as its caller went.
        const int pagePort = freePort();
        Layers layers = withMetricsPage(Layers(), pagePort);
        if(c.cancelWhenCallerGone)
        {
            layers.set("Greeting.CancelWhenCallerGone", c.cancelWhenCallerGone);
        }
        startServer(layers);
        ClientProgram client(Layers().port(server->port()));
        client.waitUntilReady();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(client.runWith("d\nx\n"), 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                return metricsFigure(pagePort, "greeting_waiting") + metricsFigure(pagePort, "greeting_cancelled_total") >=
                       1;
            },
            waitBound));
        EXPECT_NO_THROW(caller()->sayHello(5000, small()));
        const auto answered = std::chrono::steady_clock::now() - start;
        // Two delays of 5 s one after the other, counted from the moment the
        // first greeting was queued, which is after start.
        EXPECT_EQ(answered >= std::chrono::milliseconds(9900), c.nextAfterBoth)
            << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count() << " ms";
        EXPECT_TRUE(server->waitForOut("Belated Hello World!\n", waitBound, c.belated)) << server->out();
        // The page counts the departed caller's greeting as dropped, or as
        // cancelled, never as answered: only the second caller's was (told
        // just after its line).
        EXPECT_TRUE(waitUntil([&] { return metricsFigure(pagePort, "greeting_answered_total") >= 1; }, waitBound));
        EXPECT_EQ(metricsFigure(pagePort, "greeting_dropped_total"), c.cancelWhenCallerGone ? 0 : 1);
        EXPECT_EQ(metricsFigure(pagePort, "greeting_cancelled_total"), c.cancelWhenCallerGone ? 1 : 0);
        EXPECT_EQ(metricsFigure(pagePort, "greeting_answered_total"), 1);
        ASSERT_EQ(server->stop(), 0);
        EXPECT_EQ(occurrences(server->out(), "Belated Hello World!\n"), c.belated) << server->out();
        TearDown();
        communicators.clear();
    }
}

// Where the server cancels a departed caller's greetings: one that would
// wait 24 days holds nobody up.
TEST_F(ServerLimitTest, ACallerThatLeftNoLongerHoldsTheQueue)
{
    startServer(Layers().set("Greeting.CancelWhenCallerGone", "1"));
    const Demo::HelloPrx gone = caller();
    gone->begin_sayHello(INT_MAX, small());
    gone->ice_ping();
    communicators.front()->destroy();
    communicators.clear();

    // Delays run one after another: without the departed caller's greeting
    // leaving, this one would wait 24 days.
    EXPECT_NO_THROW(caller()->sayHello(100, small()));
}

TEST_F(ServerLimitTest, AGreetingBeyondTheBoundIsCanceledAtOnce)
{
    startServer(Layers().set("Greeting.MaxWaiting", "3"));
    const Demo::HelloPrx hello = caller();
    const auto waiting = startWaitingGreetings(hello, 3);
    EXPECT_THROW(hello->sayHello(600000, small()), Demo::RequestCanceledException);
    hello->shutdown();
    for(const auto& r : waiting)
    {
        EXPECT_THROW(hello->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(server->wait(), 0);
}

// One connection may fill only its share of the waiting bound: others still
// wait their turn, and each refusal is counted on standard error.
TEST_F(ServerLimitTest, OneConnectionTakesOnlyItsShare)
{
    startServer(Layers().set("Greeting.MaxWaiting", "100").set("Greeting.MaxWaitingPerConnection", "2"));
    const Demo::HelloPrx greedy = caller();
    std::vector<Ice::AsyncResultPtr> waiting = startWaitingGreetings(greedy, 2);
    EXPECT_THROW(greedy->sayHello(600000, small()), Demo::RequestCanceledException);
    EXPECT_THROW(greedy->sayHello(600000, small()), Demo::RequestCanceledException);

    const Demo::HelloPrx other = caller();
    waiting.push_back(other->begin_sayHello(600000, small()));
    other->sayHello(0, small());
    EXPECT_FALSE(waiting.back()->isCompleted()) << "the other caller's greeting was refused";

    other->shutdown();
    for(const auto& r : waiting)
    {
        EXPECT_THROW(Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(server->wait(), 0);
    // The first refusal is said at once, the second within a second or at the stop.
    EXPECT_NE(server->err().find(serverBinary() +
                                 ": refused 1 delayed greeting with Demo::RequestCanceledException: 1 because "
                                 "their connection had 2 greetings waiting already "
                                 "(Greeting.MaxWaitingPerConnection); 1 since the start\n"),
              std::string::npos)
        << server->err();
    EXPECT_NE(server->err().find("; 2 since the start\n"), std::string::npos) << server->err();
}

// The server's own settings as only a running server shows them (the table
// of every value is ServerSettingsTest's): a value it cannot run with stops
// it with 1 and the line alone; a setting it does not know, and an origin
// that no browser sends, are warned about as it serves.
TEST_F(ServerLimitTest, GreetingSettings)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* err; // what standard error holds
        bool starts;
    } cases[] = {
        {"Greeting.MaxWaiting", "abc", "Greeting.MaxWaiting=abc is not a whole number", false},
        {"Greeting.Origins", "http://127.0.0.1:8080 *",
         "warning: Greeting.Origins entry * can never match (* is no pattern here: entries are compared whole): "
         "a browser sends its page's origin as scheme://host[:port], such as http://127.0.0.1:8080",
         true},
        {"Greeting.MaxWaitng", "3", "warning: unknown setting Greeting.MaxWaitng ignored", true},
        {"Greeting.MaxWaiting", "0", "", true},
        {"Greeting.MaxWaitingPerConnection", "-1", "", true},
    };
    for(const auto& c : cases)
    {
        if(!c.starts)
        {
            ServerProgram refused(Layers().set(c.name, c.value));
            ASSERT_EQ(refused.wait(), 1) << c.name << "=" << c.value;
            EXPECT_EQ(refused.err(), serverBinary() + ": " + c.err + "\n");
            continue;
        }
        startServer(Layers().set(c.name, c.value));
        // No bound: three delayed greetings wait, none is refused.
        const Demo::HelloPrx hello = caller();
        const auto waiting = startWaitingGreetings(hello, 3);
        for(const auto& r : waiting)
        {
            EXPECT_FALSE(r->isCompleted()) << c.name << "=" << c.value;
        }
        hello->shutdown();
        ASSERT_EQ(server->wait(), 0) << c.name << "=" << c.value;
        // (Besides the stop's warning about the greetings it cancelled.)
        EXPECT_EQ(withoutWarnings(server->err()), *c.err ? serverBinary() + ": " + c.err + "\n" : std::string());
    }
}

// A request that its caller compressed closes its connection, unless the
// server accepts them, and is said as a warning with its count; uncompressed
// greetings go on.
TEST_F(ServerLimitTest, CompressedRequestsAreRefusedUnlessAccepted)
{
    const Ice::ByteSeq payload(100000);
    const auto bytes = std::make_pair(payload.data(), payload.data() + payload.size());
    for(const bool accepted : {false, true})
    {
        startServer(Layers().set("Greeting.AcceptCompressed", accepted ? "1" : "0"));
        const Demo::HelloPrx compressed = caller()->ice_compress(true)->ice_connectionId("z");
        if(accepted)
        {
            EXPECT_NO_THROW(compressed->sayHello(0, bytes));
        }
        else
        {
            EXPECT_THROW(compressed->sayHello(0, bytes), Ice::LocalException);
        }
        EXPECT_NO_THROW(caller()->sayHello(0, bytes));
        ASSERT_EQ(server->stop(), 0);
        EXPECT_EQ(server->out(), accepted ? "Hello World!\nHello World!\n" : "Hello World!\n");
        const std::string refusal = serverBinary() + ": refused 1 compressed request and closed the connection of "
                                                     "each (Greeting.AcceptCompressed=1 would serve them); 1 since "
                                                     "the start\n";
        EXPECT_EQ(occurrences(server->err(), refusal), accepted ? 0 : 1) << server->err();
    }
}

// One request whose facet is 60,000,000 empty strings would make the server
// hold some 1.9 GiB while the middleware decodes it. Under the unit's
// address-space limit the allocation fails: the server serves the full
// greeting meanwhile and after. The middleware then never completes a
// shutdown (it counts the failed request as a dispatch that never ends), so
// the server ends on its own once the stop has had its time, and says so.
// (The sanitizers need more address space than any such limit.)
#ifndef GREETING_SANITIZED
TEST_F(ServerLimitTest, ARequestThatExpandsBeyondTheUnitsLimitCostsOnlyItsConnection)
{
    server = serverWithAddressSpace(Layers(), unitAddressSpace());
    const Ice::ByteSeq payload(greetingPayloadSize);
    const auto bytes = std::make_pair(payload.data(), payload.data() + payload.size());
    const Demo::HelloPrx bystander = caller();
    bystander->ice_ping();

    RawConnection hostile(server->port());
    hostile.send(wire::facetRequest(60000000));
    EXPECT_NO_THROW(bystander->sayHello(0, bytes));
    EXPECT_NO_THROW(caller()->sayHello(0, bytes));
    EXPECT_TRUE(server->waitForErr("std::bad_alloc")) << server->err();

    server->signal(SIGTERM);
    const int status = server->wait(std::chrono::seconds(10) + stopBound);
    EXPECT_TRUE(status == 0 || (status == 1 && server->err().find(": the middleware did not complete its shutdown "
                                                                  "within 10 s; ending without it\n") !=
                                                   std::string::npos))
        << status << " " << server->err();
    EXPECT_EQ(server->out(), "Hello World!\nHello World!\n");
}
#endif

// Once the output takes lines again, the server says how many it dropped.
TEST_F(ServerLimitTest, DroppedLinesAreCountedWhenTheOutputResumes)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    Streams streams;
    streams.output = output[1];
    startServer(Layers(), streams);
    close(output[1]);

    const Demo::HelloPrx hello = caller();
    const int greetings = 20000;
    std::vector<Ice::AsyncResultPtr> immediate;
    for(int i = 0; i < greetings; ++i)
    {
        immediate.push_back(hello->begin_sayHello(0, small()));
    }
    for(const auto& r : immediate)
    {
        hello->end_sayHello(r);
    }

    // Read everything, then wait for the count.
    std::string read;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while((n = ::read(output[0], buffer, sizeof(buffer))) > 0)
        {
            read.append(buffer, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(server->waitForErr(" lines dropped\n", waitBound)) << server->err();
    const long dropped = droppedLines(server->err());
    EXPECT_GT(dropped, 0) << server->err();
    hello->sayHello(0, small());
    EXPECT_EQ(server->stop(), 0);
    reader.join();
    close(output[0]);

    // Every line is either written whole or counted.
    const auto written = static_cast<long>(std::count(read.begin(), read.end(), '\n'));
    EXPECT_EQ(read.size(), static_cast<std::size_t>(written) * std::string("Hello World!\n").size());
    EXPECT_EQ(written + dropped, greetings + 1);
}

// Started by a launcher that closed standard streams, the programs take
// /dev/null in their place.
struct ClosedStreams
{
    const char* name;
    Streams streams;
};

void
PrintTo(const ClosedStreams& c, std::ostream* os)
{
    *os << c.name;
}

class ServerLimitClosedStreamsTest : public ServerLimitTest, public ::testing::WithParamInterface<ClosedStreams>
{
};

TEST_P(ServerLimitClosedStreamsTest, TheServerServesAndStops)
{
    startServer(Layers(), GetParam().streams);
    const Demo::HelloPrx hello = caller();
    hello->sayHello(0, small());
    hello->sayHello(1, small());
    // A malformed request makes the server write a warning.
    {
        RawConnection raw(server->port());
        const std::string garbage = "GET / HTTP/1.0\r\n\r\n";
        raw.send(std::vector<unsigned char>(garbage.begin(), garbage.end()));
    }
    hello->sayHello(0, small());
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0);
}

TEST_P(ServerLimitClosedStreamsTest, TheClientSeesTheEndOfItsInput)
{
    startServer();
    ClientProgram client(Layers().port(server->port()), {}, GetParam().streams);
    client.closeInput();
    EXPECT_EQ(client.wait(), 0);
}

Streams
closed(bool input, bool output, bool error)
{
    Streams s;
    s.closedInput = input;
    s.closedOutput = output;
    s.closedError = error;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Streams, ServerLimitClosedStreamsTest,
                         ::testing::Values(ClosedStreams{"All", closed(true, true, true)},
                                           ClosedStreams{"OutputAndError", closed(false, true, true)},
                                           ClosedStreams{"Input", closed(true, false, false)}),
                         [](const ::testing::TestParamInfo<ClosedStreams>& info) { return info.param.name; });

// The server refuses a size limit that cannot carry a greeting request
// (60,000,052 bytes), and serves the client's greeting with one that can. The
// client only receives, empty replies: no limit keeps it from greeting.
TEST_F(ServerLimitTest, TheServerRefusesALimitThatCannotCarryAGreeting)
{
    const struct
    {
        const char* value;
        bool starts;
        const char* problem;
    } cases[] = {
        {"abc", false, "Ice.MessageSizeMax=abc is not a whole number of KiB"},
        {"1024", false, "Ice.MessageSizeMax=1024 KiB cannot carry a greeting request of 60000052 bytes"},
        {"58593", false, "Ice.MessageSizeMax=58593 KiB cannot carry a greeting request of 60000052 bytes"},
        {"58594", true, ""},
        {"0", true, ""},
    };
    for(const auto& c : cases)
    {
        const Layers limit = Layers().set("Ice.MessageSizeMax", c.value);
        ServerProgram other(limit);
        if(c.starts)
        {
            // The client, with the same limit, sends a whole greeting.
            EXPECT_NO_THROW(other.waitUntilReady()) << c.value;
            ClientProgram client(Layers(limit).port(other.port()));
            ASSERT_EQ(client.runWith("i\n"), 0) << c.value << client.err();
            EXPECT_EQ(client.err(), "") << c.value;
            EXPECT_TRUE(other.waitForOut("Hello World!\n")) << c.value << other.err();
            ASSERT_EQ(other.stop(), 0) << c.value;
        }
        else
        {
            ASSERT_EQ(other.wait(), 1) << c.value;
            // (The middleware warns about "abc" itself before.)
            EXPECT_NE(other.err().find(serverBinary() + ": " + c.problem + "\n"), std::string::npos) << other.err();
        }
    }
}


}

}
