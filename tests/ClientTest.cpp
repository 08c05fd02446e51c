// The real client program, driven through its console, against a recording
// stand-in for the server and against the real server.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <IceUtil/Monitor.h>
#include <IceUtil/Timer.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <thread>

namespace greeting
{

namespace
{


const std::string usage = "usage:\n"
                          "i: send immediate greeting\n"
                          "d: send delayed greeting\n"
                          "s: shutdown server\n"
                          "x: exit\n"
                          "?: help\n";

// What the stand-in server received.
struct Greeting
{
    int delay;
    std::size_t size;
    bool allZero;
};

// A stand-in for the server that records every greeting and either answers
// it at once or fails it with a user exception that sayHello does not declare.
class RecordingHello : public Demo::Hello
{
public:
    bool failWithUndeclared = false;

    void sayHello_async(const Demo::AMD_Hello_sayHelloPtr& cb, int delay,
                        const std::pair<const Ice::Byte*, const Ice::Byte*>& bytes, const Ice::Current&) override
    {
        {
            IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
            _greetings.push_back(Greeting{delay, static_cast<std::size_t>(bytes.second - bytes.first),
                                          std::all_of(bytes.first, bytes.second, [](Ice::Byte b) { return b == 0; })});
        }
        if(failWithUndeclared)
        {
            cb->ice_exception(Ice::AdapterNotFoundException());
        }
        else
        {
            cb->ice_response();
        }
    }

    void shutdown(const Ice::Current&) override {}

    bool ice_isA(const std::string& id, const Ice::Current& current) const override
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        ++_typeChecks;
        return Demo::Hello::ice_isA(id, current);
    }

    std::vector<Greeting> greetings() const
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _greetings;
    }

    int typeChecks() const
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _typeChecks;
    }

private:
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    std::vector<Greeting> _greetings;
    mutable int _typeChecks = 0;
};
using RecordingHelloPtr = IceUtil::Handle<RecordingHello>;

// An object that is not a greeting object.
class NotHello : public Ice::Object
{
};

// The stand-in server, in the test's own process with the client's
// configuration, on a port of its choosing; the real client is aimed at it.
// Being a server, it takes messages as large as a greeting.
class ClientTest : public ::testing::Test
{
protected:
    ClientTest() :
        communicator(testCommunicator(
            Layers().set("Double.Endpoints", "tcp -h 127.0.0.1 -p 0").set("Ice.MessageSizeMax", "65536"))),
        hello(new RecordingHello)
    {
        Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapter("Double");
        adapter->add(hello, Ice::stringToIdentity("hello"));
        adapter->add(new NotHello, Ice::stringToIdentity("other"));
        adapter->activate();
        const Ice::EndpointInfoPtr info = adapter->getEndpoints().front()->getInfo();
        port = Ice::IPEndpointInfoPtr::dynamicCast(info)->port;
    }

    ~ClientTest() override
    {
        communicator->destroy();
    }

    // The client's shipped proxy, moved to the stand-in's port.
    Layers toStandIn() const
    {
        return Layers().port(port);
    }

    Ice::CommunicatorPtr communicator;
    RecordingHelloPtr hello;
    int port = 0;
};

TEST_F(ClientTest, ConsoleCommands)
{
    const struct
    {
        const char* input;
        std::string out;
        std::size_t greetings;
    } cases[] = {
        {"x", usage + "==> ", 0},
        {"?\nx\n", usage + "==> " + usage + "==> ", 0},
        {"q\nx\n", usage + "==> unknown command `q'\n" + usage + "==> ", 0},
        {"I x", usage + "==> unknown command `I'\n" + usage + "==> ", 0},
        {"  \n\n \t \n", usage + "==> ", 0},
        {"x i", usage + "==> ", 0},
        {"i", usage + "==> ==> ", 1},
        {"ii\n", usage + "==> ==> ==> ", 2},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::size_t before = hello->greetings().size();
        ClientProgram client(toStandIn());
        ASSERT_EQ(client.runWith(c.input), 0);
        EXPECT_EQ(client.out(), c.out);
        EXPECT_EQ(client.err(), "");
        EXPECT_EQ(hello->greetings().size() - before, c.greetings);
    }
}

TEST_F(ClientTest, GreetingsCarryTheDelayAndSixtyMillionZeroBytes)
{
    ClientProgram client(toStandIn());
    EXPECT_EQ(client.runWith("i\nd\ni\n"), 0);

    const auto greetings = hello->greetings();
    ASSERT_EQ(greetings.size(), 3u);
    const int delays[] = {0, 5000, 0};
    for(std::size_t i = 0; i < greetings.size(); ++i)
    {
        EXPECT_EQ(greetings[i].delay, delays[i]);
        EXPECT_EQ(greetings[i].size, 60000000u);
        EXPECT_TRUE(greetings[i].allZero);
    }
}

TEST_F(ClientTest, AnUndeclaredUserExceptionArrivesAsUnknownUserException)
{
    hello->failWithUndeclared = true;
    ClientProgram client(toStandIn());
    client.write("i\n");
    ASSERT_TRUE(client.waitForErr("UnknownUserException", waitBound));
    client.write("d\n");
    ASSERT_TRUE(client.waitForErr("sayHello AMI call failed:\n", waitBound));
    EXPECT_EQ(client.runWith("x\n"), 0);

    const std::string err = client.err();
    EXPECT_EQ(occurrences(err, "UnknownUserException"), 2) << err;
    EXPECT_NE(err.find("sayHello AMI call failed:\n"), std::string::npos);
    EXPECT_EQ(err.substr(err.size() - 1), "\n");
    // The loop went on after both failures.
    EXPECT_EQ(occurrences(client.out(), "==> "), 3);
}

// A Greeting.* setting that the client does not know, a misspelt one, is
// warned of as the server warns of its own, and the client goes on without it.
TEST_F(ClientTest, WarnsOfAnUnknownGreetingSettingAndGoesOn)
{
    const struct
    {
        const char* name;
        std::string err;
    } cases[] = {
        {"Greeting.AnswerTimeot", clientBinary() + ": warning: unknown setting Greeting.AnswerTimeot ignored\n"},
        {"Greeting.MaxWaiting", clientBinary() + ": warning: unknown setting Greeting.MaxWaiting ignored\n"},
        {"Greeting.AnswerTimeout", ""},
        {"Hello.Greeting", ""},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t before = hello->greetings().size();
        // A value that bounds nothing here where the name is the client's
        // own: a 100 ms bound on the i failed it under the sanitizers.
        ClientProgram client(toStandIn().set(c.name, "600000"));
        EXPECT_EQ(client.runWith("i\nx\n"), 0);
        EXPECT_EQ(client.err(), c.err);
        EXPECT_EQ(hello->greetings().size() - before, 1u);
    }
}

TEST_F(ClientTest, RefusesArgumentsWithoutContactingTheServer)
{
    ClientProgram client(toStandIn(), {"extra"});
    EXPECT_EQ(client.runWith("i\n"), 1);
    EXPECT_EQ(client.err(), clientBinary() + ": too many arguments\n");
    EXPECT_EQ(client.out(), "");
    EXPECT_EQ(hello->typeChecks(), 0);
}

TEST_F(ClientTest, NamesItselfByTheFramesNameForArgumentsAndAsInvokedForTheProxy)
{
    // The two names differ only where Ice.ProgramName is set.
    ClientProgram extra(toStandIn(), {"--Ice.ProgramName=greeter", "extra"});
    EXPECT_EQ(extra.runWith("i\n"), 1);
    EXPECT_EQ(extra.err(), "greeter: too many arguments\n");

    ClientProgram noProxy(Layers().set("Hello.Proxy", ""), {"--Ice.ProgramName=greeter"});
    EXPECT_EQ(noProxy.runWith("i\n"), 1);
    EXPECT_EQ(noProxy.err(), clientBinary() + ": invalid proxy\n");
}

TEST_F(ClientTest, RefusesAProxyThatIsMissingOrNotAGreetingObject)
{
    // No proxy at all, and one of another object on the stand-in's port.
    for(const std::string& p : {std::string(), "other:tcp -h 127.0.0.1 -p " + std::to_string(port)})
    {
        SCOPED_TRACE(p);
        ClientProgram client(Layers().set("Hello.Proxy", p));
        ASSERT_EQ(client.runWith("i\n"), 1);
        EXPECT_EQ(client.err(), clientBinary() + ": invalid proxy\n");
        EXPECT_EQ(client.out(), "");
    }
    EXPECT_TRUE(hello->greetings().empty());
}

TEST(ClientStartTest, ReportsAServerThatIsNotRunning)
{
    const int port = freePort();
    ClientProgram client(Layers().port(port));
    EXPECT_EQ(client.runWith("i\n"), 1);
    EXPECT_EQ(client.out(), "");
    // The frame's report first, as the middleware prints it; then one line
    // in words, with the endpoint tried.
    const std::string err = client.err();
    const std::string words =
        clientBinary() + ": no server listens at tcp -h 127.0.0.1 -p " + std::to_string(port) + " -t 10000: is it "
        "running, on this address and port (Hello.Proxy)?\n";
    EXPECT_EQ(err.rfind("!! ", 0), 0u) << err;
    EXPECT_NE(err.find(" " + clientBinary() + ": error: "), std::string::npos) << err;
    const std::string tail = "::Ice::ConnectionRefusedException:\n   connection refused: Connection refused\n" + words;
    EXPECT_EQ(err.find(tail) + tail.size(), err.size()) << err;
    EXPECT_EQ(occurrences(err, "\n"), 3) << err;
}

// A server on the middleware's default connection settings (all but the size
// limit that a greeting needs) that answers every greeting 16 s after it
// came. While it holds a call it sends a heartbeat only every 30 s or so.
class LateHello : public Demo::Hello
{
public:
    explicit LateHello(const IceUtil::TimerPtr& timer) :
        _timer(timer)
    {
    }

    void sayHello_async(const Demo::AMD_Hello_sayHelloPtr& cb, int,
                        const std::pair<const Ice::Byte*, const Ice::Byte*>&, const Ice::Current&) override
    {
        _timer->schedule(new Answer(cb), IceUtil::Time::seconds(16));
    }

    void shutdown(const Ice::Current&) override {}

private:
    class Answer : public IceUtil::TimerTask
    {
    public:
        explicit Answer(const Demo::AMD_Hello_sayHelloPtr& cb) :
            _cb(cb)
        {
        }

        void runTimerTask() override { _cb->ice_response(); }

    private:
        const Demo::AMD_Hello_sayHelloPtr _cb;
    };

    const IceUtil::TimerPtr _timer;
};

class ClientDefaultSettingsServerTest : public ::testing::Test
{
protected:
    ClientDefaultSettingsServerTest() :
        timer(new IceUtil::Timer)
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->setProperty("Late.Endpoints", "tcp -h 127.0.0.1 -p 0");
        initData.properties->setProperty("Ice.MessageSizeMax", "65536");
        communicator = Ice::initialize(initData);
        Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapter("Late");
        adapter->add(new LateHello(timer), Ice::stringToIdentity("hello"));
        adapter->activate();
        port = Ice::IPEndpointInfoPtr::dynamicCast(adapter->getEndpoints().front()->getInfo())->port;
    }

    ~ClientDefaultSettingsServerTest() override
    {
        timer->destroy();
        communicator->destroy();
    }

    IceUtil::TimerPtr timer;
    Ice::CommunicatorPtr communicator;
    int port = 0;
};

// The shipped client waits for a live server however long it takes to
// answer, also one that sends heartbeats only as rarely as the middleware's
// defaults do: the immediate and the delayed greeting both get their answer.
TEST_F(ClientDefaultSettingsServerTest, TheShippedClientGetsALateAnswer)
{
    ClientProgram client(Layers().port(port));
    client.write("d\ni\n");
    // The immediate greeting's answer brings the third prompt.
    ASSERT_TRUE(client.waitForOut("==> ", std::chrono::seconds(16) + waitBound, 3)) << client.err();
    ASSERT_TRUE(client.promptUntil("AMI_Hello_sayHelloI dtor ")) << client.err();
    EXPECT_EQ(client.runWith("x\n"), 0);
    EXPECT_EQ(client.err(), "");
}

// Against the real server.
class ClientServerTest : public ::testing::Test
{
protected:
    ClientServerTest() :
        client((server.waitUntilReady(), Layers().port(server.port())))
    {
    }

    ServerProgram server;
    ClientProgram client;
};

TEST_F(ClientServerTest, ImmediateThenDelayedGreetingOnOneLine)
{
    client.write("id\n");
    ASSERT_TRUE(client.waitForOut("==> ", waitBound, 3));

    // The constructor's fragment has no line end: the next prompt follows it.
    const std::string head = usage + "==> ==> AMI_Hello_sayHelloI ctor ";
    const std::string out = client.out();
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::string tail = out.substr(head.size());
    const std::string address = tail.substr(0, tail.find("==> "));
    ASSERT_EQ(tail, address + "==> ");
    ASSERT_EQ(address.compare(0, 2, "0x"), 0) << out;
    ASSERT_EQ(address.find_first_not_of("0123456789abcdef", 2), std::string::npos) << out;

    // The destructor's fragment is not flushed by itself: prompts bring it out.
    ASSERT_TRUE(client.promptUntil("AMI_Hello_sayHelloI dtor " + address));
    EXPECT_EQ(client.runWith("x\n"), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(server.out(), "Hello World!\nBelated Hello World!\n");
}

TEST_F(ClientServerTest, ShutdownCancelsAWaitingDelayedGreeting)
{
    client.write("d\ns\n");
    ASSERT_TRUE(client.waitForErr("RequestCanceledException", waitBound));
    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(client.runWith("x\n"), 0);

    EXPECT_EQ(client.err(), "sayHello AMI call failed:\n::Demo::RequestCanceledException\n");
    EXPECT_EQ(occurrences(client.out(), "AMI_Hello_sayHelloI dtor "), 1);
    EXPECT_EQ(server.out(), "Shutting down...\n");
}

TEST_F(ClientServerTest, AGreetingAfterShutdownFailsAndTheLoopGoesOn)
{
    client.write("s\n");
    ASSERT_EQ(server.wait(waitBound), 0);
    client.write("i\n?\n");
    ASSERT_TRUE(client.waitForOut("==> ", waitBound, 4));
    EXPECT_EQ(client.runWith("x\n"), 0);

    // The middleware's exception in its printed form and a line end,
    // nothing else.
    const std::string err = client.err();
    EXPECT_TRUE(std::regex_match(err, std::regex("[^\n ]+:[0-9]+: ::Ice::ConnectionRefusedException:\n"
                                                 "connection refused: Connection refused\n")))
        << err;
    EXPECT_EQ(client.out(), usage + "==> ==> ==> " + usage + "==> ");
}

TEST_F(ClientServerTest, InterruptedServerCancelsAWaitingDelayedGreeting)
{
    // The immediate greeting's answer shows that the delayed one was queued.
    client.write("d\ni\n");
    ASSERT_TRUE(server.waitForOut("Hello World!\n", waitBound));
    server.signal(SIGINT);
    ASSERT_TRUE(client.waitForErr("RequestCanceledException", waitBound));
    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(client.runWith("x\n"), 0);
    EXPECT_EQ(client.err(), "sayHello AMI call failed:\n::Demo::RequestCanceledException\n");
}

}

}
