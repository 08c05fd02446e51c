// The programs in careless and hostile surroundings: callers that leave or
// freeze, an output nobody reads, closed standard streams, a size limit that
// cannot carry a greeting, a server that goes silent. Every program runs with
// the configuration that ships, a test's own settings layered on top.

#include "ConfigurationError.h"

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

namespace
{

const std::chrono::seconds bound(20);

// A stop ends the server within a few seconds, whatever its callers and its
// output do: the 2 s that a caller has to acknowledge the close, and margin.
const std::chrono::seconds stopBound(6);

// The real server with the shipped configuration and the test's layers, and
// callers configured as the client is.
class ResilienceTest : public ::testing::Test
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
            ->ice_invocationTimeout(static_cast<int>(std::chrono::milliseconds(bound).count()));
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

TEST_F(ResilienceTest, ACallerThatLeftNoLongerHoldsTheQueue)
{
    startServer();
    const Demo::HelloPrx gone = caller();
    gone->begin_sayHello(INT_MAX, small());
    gone->ice_ping();
    communicators.front()->destroy();
    communicators.clear();

    // Delays run one after another: without the departed caller's greeting
    // leaving, this one would wait 24 days.
    EXPECT_NO_THROW(caller()->sayHello(100, small()));
}

TEST_F(ResilienceTest, AGreetingBeyondTheBoundIsCanceledAtOnce)
{
    startServer(Layers().set("Greeting.MaxWaiting", "3"));
    const Demo::HelloPrx hello = caller();
    std::vector<Ice::AsyncResultPtr> waiting;
    for(int i = 0; i < 3; ++i)
    {
        waiting.push_back(hello->begin_sayHello(600000, small()));
    }
    hello->ice_ping();
    EXPECT_THROW(hello->sayHello(600000, small()), Demo::RequestCanceledException);
    hello->shutdown();
    for(const auto& r : waiting)
    {
        EXPECT_THROW(hello->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(server->wait(), 0);
}

// A stop takes seconds, whatever the callers do.
TEST_F(ResilienceTest, AStopIsNotHeldByAnIdleConnection)
{
    startServer();
    RawConnection idle(server->port());
    const Demo::HelloPrx hello = caller();
    const auto waiting = hello->begin_sayHello(600000, small());
    hello->ice_ping();

    server->signal(SIGTERM);
    EXPECT_THROW(hello->end_sayHello(waiting), Demo::RequestCanceledException);
    EXPECT_EQ(server->wait(stopBound), 0);
}

TEST_F(ResilienceTest, AStopIsNotHeldByAFrozenClient)
{
    startServer();
    ClientProgram client(Layers().port(server->port()));
    client.waitUntilReady();
    client.write("d\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client.signal(SIGSTOP);

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(stopBound), 0);
    client.signal(SIGKILL);
}

TEST_F(ResilienceTest, AStopIsNotHeldByAnOutputThatNobodyReads)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    Streams streams;
    streams.output = output[1];
    startServer(Layers(), streams);
    close(output[1]);

    // Immediate greetings fill the pipe; the dispatch thread then waits for
    // the output, and greetings pile up behind it.
    const Demo::HelloPrx hello = caller();
    const auto waiting = hello->begin_sayHello(600000, small());
    hello->ice_ping();
    std::vector<Ice::AsyncResultPtr> immediate;
    for(int i = 0; i < 10000; ++i)
    {
        immediate.push_back(hello->begin_sayHello(0, small()));
    }

    server->signal(SIGTERM);
    EXPECT_THROW(hello->end_sayHello(waiting), Demo::RequestCanceledException);
    EXPECT_EQ(server->wait(stopBound), 0);
    close(output[0]);
    // Each has its outcome (answered, or failed with the connection) before it is let go.
    for(const auto& r : immediate)
    {
        r->waitForCompleted();
    }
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

class ClosedStreamsTest : public ResilienceTest, public ::testing::WithParamInterface<ClosedStreams>
{
};

TEST_P(ClosedStreamsTest, TheServerServesAndStops)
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

TEST_P(ClosedStreamsTest, TheClientSeesTheEndOfItsInput)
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

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamsTest,
                         ::testing::Values(ClosedStreams{"All", closed(true, true, true)},
                                           ClosedStreams{"OutputAndError", closed(false, true, true)},
                                           ClosedStreams{"Input", closed(true, false, false)}),
                         [](const ::testing::TestParamInfo<ClosedStreams>& info) { return info.param.name; });

// Both programs refuse a size limit that cannot carry a greeting, and start
// with one that can.
TEST_F(ResilienceTest, AProgramRefusesALimitThatCannotCarryAGreeting)
{
    startServer();
    const struct
    {
        const char* value;
        bool starts;
        const char* problem;
    } cases[] = {
        {"abc", false, "Ice.MessageSizeMax=abc is not a number of KiB"},
        {"1024", false, "Ice.MessageSizeMax=1024 KiB cannot carry a greeting of 60000000 bytes"},
        {"58594", false, "Ice.MessageSizeMax=58594 KiB cannot carry a greeting of 60000000 bytes"},
        {"58600", true, ""},
        {"0", true, ""},
    };
    for(const auto& c : cases)
    {
        const Layers limit = Layers().set("Ice.MessageSizeMax", c.value);
        ServerProgram other(limit);
        ClientProgram client(Layers(limit).port(server->port()));
        client.closeInput();
        if(c.starts)
        {
            // The server starts and serves; the client checks its proxy and ends with its input.
            EXPECT_NO_THROW(other.waitUntilReady()) << c.value;
            EXPECT_EQ(other.stop(), 0) << c.value;
            EXPECT_EQ(client.wait(), 0) << c.value << client.err();
        }
        else
        {
            EXPECT_EQ(other.wait(), configurationErrorStatus) << c.value;
            EXPECT_NE(other.err().find(serverBinary() + ": " + c.problem + "\n"), std::string::npos) << other.err();
            EXPECT_EQ(client.wait(), configurationErrorStatus) << c.value;
            EXPECT_NE(client.err().find(clientBinary() + ": " + c.problem + "\n"), std::string::npos) << client.err();
        }
    }
}

TEST_F(ResilienceTest, TheClientReportsAServerThatNeverAnswers)
{
    // A listener that accepts connections and never says a word.
    const int silent = listenOnLoopback();
    ClientProgram client(Layers().port(localPort(silent)));
    EXPECT_NE(client.wait(waitBound), -1) << "the client still waits";
    close(silent);
    EXPECT_NE(client.err().find("ConnectTimeoutException"), std::string::npos) << client.err();
}

TEST_F(ResilienceTest, TheClientReportsAServerThatFellSilent)
{
    startServer();
    ClientProgram client(Layers().port(server->port()));
    client.waitUntilReady();
    server->signal(SIGSTOP);
    client.write("i\n");
    EXPECT_TRUE(client.waitForErr("TimeoutException", waitBound)) << client.err();
    EXPECT_EQ(client.runWith("x\n"), 0);
    server->signal(SIGCONT);
}

TEST_F(ResilienceTest, ADelayedGreetingLongerThanTheDeadPeerTimeIsNotCutShort)
{
    startServer();
    // Longer than the client's 10 s: the server's heartbeats keep the call.
    EXPECT_NO_THROW(caller()->ice_invocationTimeout(-1)->sayHello(12000, small()));
}

}

}
