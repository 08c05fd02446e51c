// The real server program on loopback, driven by a test client built from
// the same generated bindings.

#include "support/Caller.h"
#include "support/Certificates.h"
#include "support/Network.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <unistd.h>

namespace greeting
{

namespace
{


// The endpoints that the server says it publishes for its adapter Hello, from
// its network trace (--Ice.Trace.Network=1): the line after the heading,
// endpoints separated by colons.
std::vector<std::string>
publishedEndpoints(const std::string& trace)
{
    const std::string heading = "published endpoints for object adapter `Hello':\n";
    const std::string::size_type at = trace.find(heading);
    if(at == std::string::npos)
    {
        return {};
    }
    std::istringstream line(trace.substr(at + heading.size(), trace.find('\n', at + heading.size()) - at - heading.size()));
    std::vector<std::string> endpoints;
    for(std::string e; std::getline(line, e, ':');)
    {
        endpoints.push_back(e.substr(e.find_first_not_of(' ')));
    }
    return endpoints;
}

// Greetings left waiting when the server is stopped.
const int waitingUnderLoad = 50;

class ServerTest : public ::testing::Test, protected RunningServer
{
protected:
    std::vector<Ice::AsyncResultPtr> startWaitingGreetings(int count)
    {
        return greeting::startWaitingGreetings(hello, count);
    }

    void expectAllCanceled(const std::vector<Ice::AsyncResultPtr>& results)
    {
        for(const auto& r : results)
        {
            EXPECT_THROW(hello->end_sayHello(r), Demo::RequestCanceledException);
        }
    }
};

// A stop that cancels greetings writes nothing on a console: cancelling what
// waits is the stop's normal course (a log that an operator configured hears
// of it: the package's test, under the unit's journal setting).
void
expectQuietStop(const std::string& err)
{
    EXPECT_EQ(err, "");
}

TEST_F(ServerTest, AnswersToTheHelloTypeIds)
{
    EXPECT_TRUE(Demo::HelloPrx::checkedCast(hello));
    EXPECT_EQ(hello->ice_id(), "::Demo::Hello");
    EXPECT_EQ(hello->ice_ids(), (std::vector<std::string>{"::Demo::Hello", "::Ice::Object"}));

    const struct
    {
        const char* id;
        bool is;
    } cases[] = {
        {"::Demo::Hello", true},
        {"::Ice::Object", true},
        {"Demo::Hello", false},
        {"::Demo::hello", false},
        {"::Demo::RequestCanceledException", false},
        {"", false},
    };
    for(const auto& c : cases)
    {
        EXPECT_EQ(hello->ice_isA(c.id), c.is) << c.id;
    }
}

TEST_F(ServerTest, ImmediateGreetingWithTheFullPayload)
{
    const Ice::ByteSeq payload(greetingPayloadSize);
    hello->sayHello(0, std::make_pair(payload.data(), payload.data() + payload.size()));
    hello->sayHello(0, std::make_pair(payload.data(), payload.data()));
    ASSERT_TRUE(server.waitForOut("Hello World!\n", waitBound, 2));
    EXPECT_EQ(server.out(), "Hello World!\nHello World!\n");
}

TEST_F(ServerTest, DelayedGreetingsAreAnsweredAfterTheirDelay)
{
    const Ice::ByteSeq payload(greetingPayloadSize);
    const auto begin = std::chrono::steady_clock::now();
    hello->sayHello(300, std::make_pair(payload.data(), payload.data() + payload.size()));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(280));

    // A negative delay is answered like any other, and the server lives on.
    hello->sayHello(-1, std::make_pair(payload.data(), payload.data()));
    hello->sayHello(0, std::make_pair(payload.data(), payload.data()));
    EXPECT_EQ(server.out(), "Belated Hello World!\nBelated Hello World!\nHello World!\n");
}

TEST_F(ServerTest, UnknownOperationsDoNotExist)
{
    for(const char* operation : {"sayhello", "SayHello", "sayHello ", "greet", "Shutdown"})
    {
        std::vector<Ice::Byte> out;
        try
        {
            hello->ice_invoke(operation, Ice::Normal, std::vector<Ice::Byte>(), out);
            ADD_FAILURE() << operation << " was dispatched";
        }
        catch(const Ice::OperationNotExistException& ex)
        {
            EXPECT_EQ(ex.operation, operation);
            EXPECT_EQ(ex.id.name, "hello");
        }
    }
    EXPECT_TRUE(server.running());
}

TEST_F(ServerTest, OnewayProxies)
{
    // A greeting has an answer: through a oneway proxy it is refused before anything is sent.
    const Ice::ByteSeq none;
    EXPECT_THROW(hello->ice_oneway()->sayHello(0, std::make_pair(none.data(), none.data())), Ice::TwowayOnlyException);
    EXPECT_TRUE(server.running());

    // A oneway shutdown returns at once and still stops the server.
    hello->ice_oneway()->shutdown();
    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(server.out(), "Shutting down...\n");
}

TEST_F(ServerTest, RemoteShutdownCancelsWaitingGreetings)
{
    const auto waiting = startWaitingGreetings(waitingUnderLoad);
    hello->shutdown();
    expectAllCanceled(waiting);

    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(server.out(), "Hello World!\nShutting down...\n");
    expectQuietStop(server.err());
}

class ServerSignalTest : public ServerTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ServerSignalTest, InterruptCancelsWaitingGreetings)
{
    const auto waiting = startWaitingGreetings(waitingUnderLoad);
    server.signal(GetParam());
    expectAllCanceled(waiting);

    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(server.out(), "Hello World!\n");
    expectQuietStop(server.err());
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(ServerTest, RemoteShutdownAndInterruptTogether)
{
    const auto waiting = startWaitingGreetings(waitingUnderLoad);
    const Ice::AsyncResultPtr shutdown = hello->begin_shutdown();
    server.signal(SIGINT);
    expectAllCanceled(waiting);

    EXPECT_EQ(server.wait(waitBound), 0);
    // The shutdown request may or may not have been dispatched before the interrupt stopped the server.
    const std::string out = server.out();
    EXPECT_TRUE(out == "Hello World!\n" || out == "Hello World!\nShutting down...\n") << out;
    expectQuietStop(server.err());
}

TEST_F(ServerTest, TwoRemoteShutdowns)
{
    const auto waiting = startWaitingGreetings(waitingUnderLoad);
    const Ice::AsyncResultPtr first = hello->ice_connectionId("first")->begin_shutdown();
    const Ice::AsyncResultPtr second = hello->ice_connectionId("second")->begin_shutdown();
    expectAllCanceled(waiting);
    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_GE(occurrences(server.out(), "Shutting down...\n"), 1);
    expectQuietStop(server.err());
}

// The middleware's administrative facet "Process", as the grid's nodes use
// it to stop a server, enabled on a plain server.
TEST(ServerAdminTest, TheProcessFacetCancelsWaitingGreetings)
{
    const int adminPort = freePort();
    RunningServer running(Layers(), {"--Ice.Admin.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(adminPort),
                                     "--Ice.Admin.InstanceName=server"});
    const Demo::HelloPrx hello =
        running.hello->ice_invocationTimeout(static_cast<int>(std::chrono::milliseconds(waitBound).count()));
    const auto waiting = startWaitingGreetings(hello, waitingUnderLoad);

    const Ice::ProcessPrx process = Ice::ProcessPrx::uncheckedCast(running.communicator->stringToProxy(
        "server/admin -f Process:tcp -h 127.0.0.1 -p " + std::to_string(adminPort)));
    process->shutdown();
    for(const auto& r : waiting)
    {
        EXPECT_THROW(hello->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(running.server.wait(waitBound), 0);
    EXPECT_EQ(running.server.out(), "Hello World!\n");
    expectQuietStop(running.server.err());
}

// A caller that holds a validated connection and ignores the server's close
// (it never reads again, never closes) cannot hold a stop, whatever the
// configuration. Here the server runs in a folder of its own whose
// Where an operator has configured a log (here a file; under the unit the
// journal), a stop that cancelled greetings says so there, once, with their
// count.
TEST(ServerLogTest, AStopThatCancelledGreetingsSaysSoInAConfiguredLog)
{
    const TempDir dir;
    const std::string log = dir.path() + "/server.log";
    RunningServer running(Layers().set("Ice.LogFile", log));
    const auto waiting = startWaitingGreetings(running.hello, 3);
    running.server.signal(SIGTERM);
    for(const auto& r : waiting)
    {
        EXPECT_THROW(running.hello->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(running.server.wait(waitBound), 0);
    EXPECT_EQ(running.server.err(), "");
    EXPECT_EQ(loggedWarnings(readFile(log)),
              std::vector<std::string>{"stopped: cancelled 3 waiting greeting(s); dropped 0 console line(s) since the start"});
}

TEST(ServerStartTest, RefusesArguments)
{
    ServerProgram server(Layers(), {"x"});
    EXPECT_EQ(server.wait(waitBound), 1);
    EXPECT_EQ(server.err(), serverBinary() + ": too many arguments\n");
    EXPECT_EQ(server.out(), "");
}

// Each configuration that ships for the server publishes the stall bound on
// every endpoint: a caller that stalls within a greeting is cut off after
// 10 s, not the middleware's default of 60 s.
TEST(ServerStartTest, EveryShippedConfigurationPublishesTheStallBound)
{
    const Certificates certificates;
    const struct
    {
        const char* file;
        const char* transport;
    } cases[] = {
        {"config.server", "tcp"},
        {"config.server.ssl", "ssl"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        ServerProgram server(Layers().file(serverFile(c.file)).set("IceSSL.DefaultDir", certificates.dir.path()),
                             {"--Ice.Trace.Network=1"});
        // The trace says which endpoints are published before it says that they accept.
        EXPECT_TRUE(server.waitForErr(std::string("accepting ") + c.transport + " connections", waitBound)) << server.err();
        const std::vector<std::string> published = publishedEndpoints(server.err());
        EXPECT_FALSE(published.empty()) << server.err();
        for(const std::string& e : published)
        {
            EXPECT_EQ(e.find(std::string(c.transport) + " "), 0u) << e;
            EXPECT_TRUE(carriesStallBound(e)) << e;
        }
        ASSERT_EQ(server.stop(waitBound), 0);
    }
}

TEST(ServerStartTest, ReportsAnEndpointInUse)
{
    // Hold the port the server is configured for.
    const int busy = listenOnLoopback();
    const int port = localPort(busy);
    ServerProgram server(Layers().port(port));
    const int status = server.wait(waitBound);
    close(busy);

    EXPECT_EQ(status, 1) << "the server hangs, or ends otherwise";
    // The middleware's report, then the line that names the endpoint tried.
    const std::string err = server.err();
    EXPECT_NE(err.find("SocketException"), std::string::npos) << err;
    EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
    const std::string lastLine = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(lastLine, serverBinary() + ": another program already listens on an address of Hello.Endpoints=tcp -h "
                                         "127.0.0.1 -p " + std::to_string(port) +
                            " -t 10000: stop it, or give this server another port (-p)\n")
        << err;
}

// The metrics page listens before the adapter: when it holds a port that
// Hello.Endpoints names, the error names both settings, before the adapter
// is made. The same port on another address of this host is no clash; on
// every interface, or under a name of the same address, it is.
TEST(ServerStartTest, TwoSettingsThatTakeOnePortAreBothNamed)
{
    const struct
    {
        const char* what;
        const char* metricsHost;
        bool clash;
        bool beyondLoopback;
    } cases[] = {
        {"the same address", "127.0.0.1", true, false},
        {"another loopback address", "127.0.0.2", false, false},
        {"a name of the same address", "localhost", true, false},
        {"every interface", "0.0.0.0", true, true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int port = freePort();
        const std::string metrics = std::string(c.metricsHost) + ":" + std::to_string(port);
        ServerProgram server(Layers().port(port).set("Greeting.Metrics", metrics));
        if(!c.clash)
        {
            server.waitUntilReady(waitBound);
            ASSERT_EQ(server.stop(waitBound), 0);
            EXPECT_EQ(server.err(), "");
            continue;
        }
        // (A failure at start: the status is the one of every configuration error.)
        const int status = server.wait(waitBound);
        EXPECT_NE(status, -1) << "the server hangs";
        EXPECT_NE(status, 0);
        const std::string p = std::to_string(port);
        const std::string warning = c.beyondLoopback
                                        ? serverBinary() + ": warning: Greeting.Metrics=" + metrics +
                                              " listens beyond loopback, and the page has no access control: "
                                              "whoever reaches that address reads it\n"
                                        : std::string();
        EXPECT_EQ(server.err(), warning + serverBinary() + ": Greeting.Metrics=" + metrics + " and Hello.Endpoints=tcp -h "
                                    "127.0.0.1 -p " + p + " -t 10000 both take the port " + p +
                                    "; give each a port of its own\n");
        EXPECT_EQ(server.out(), "");
    }
}

}

}
