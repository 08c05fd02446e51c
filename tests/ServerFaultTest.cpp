// Faults, bad input and load against the real server, and the client's side
// of a server that dies.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/ProcessTable.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>

namespace greeting
{

namespace
{


using namespace wire;

class ServerFaultTest : public ::testing::Test, protected RunningServer
{
protected:
    // The server still answers both kinds of greeting.
    void expectServing()
    {
        const Ice::ByteSeq payload(1000);
        const auto r = std::make_pair(payload.data(), payload.data() + payload.size());
        EXPECT_NO_THROW(hello->sayHello(0, r));
        EXPECT_NO_THROW(hello->sayHello(1, r));
    }
};

TEST_F(ServerFaultTest, MalformedInputLeavesTheServerServing)
{
    expectServing();
    const long before = server.residentKiB();

    std::mt19937 random(42);
    Bytes noise(64 * 1024);
    for(auto& b : noise)
    {
        b = static_cast<unsigned char>(random());
    }

    Bytes truncated = request("sayHello", Bytes(100));
    truncated.resize(truncated.size() - 50);

    Bytes unknownType = header(9, 14);
    Bytes badVersion = header(0, 14, 2);

    // A byte sequence that claims 1,000,000 bytes and holds 10.
    Bytes shortSequence = greeting(0, 1000000);
    shortSequence.resize(shortSequence.size() - 1000000 + 10);

    const std::string http = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct
    {
        const char* what;
        Bytes bytes;
        bool closes; // whether the server must drop the connection
    } cases[] = {
        {"an HTTP request", Bytes(http.begin(), http.end()), true},
        {"random bytes", noise, true},
        {"a header claiming 2 GB", header(0, 0x7fffffff), true},
        {"a header claiming less than a header", header(0, 5), true},
        {"a negative size", header(0, -100), true},
        {"a truncated body", truncated, false},
        {"an unknown protocol version", badVersion, true},
        {"an unknown message type", unknownType, true},
        {"a sequence longer than its message", request("sayHello", shortSequence), false},
        {"an unknown operation", request("sayhello", Bytes(5)), false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawConnection connection(server.port());
        connection.send(c.bytes);
        const bool closed = connection.peerCloses(std::chrono::milliseconds(c.closes ? 5000 : 200));
        if(c.closes)
        {
            EXPECT_TRUE(closed);
        }
        EXPECT_TRUE(server.running());
    }

    expectServing();
#ifndef GREETING_SANITIZED
    const long after = server.residentKiB();
    EXPECT_LT(after - before, 8 * 1024) << "KiB grown";
#else
    (void)before;
#endif
    EXPECT_TRUE(server.running());
}

// A caller that sends requests whose dispatch fails, as fast as the server
// answers them, for 5 s each: greetings whose encapsulation holds only the
// delay, greetings in an encoding the server does not speak, an unknown
// operation. Each is answered with the middleware's exception, the server's
// log grows by one line a second at most (the middleware would write six a
// request), and the lines say how many, by exception.
TEST_F(ServerFaultTest, RequestsWhoseDispatchFailsAreSaidWithCountsNotEachOnItsOwn)
{
    Bytes delayOnly;
    putInt(delayOnly, 0);
    const struct
    {
        const char* what;
        Bytes request;
        const char* exception;
    } cases[] = {
        {"a greeting that holds only its delay", request("sayHello", delayOnly), "::Ice::UnmarshalOutOfBoundsException"},
        // The middleware reads parameters of an encoding it does not speak
        // as far as it can.
        {"a greeting in encoding 2.0", request("sayHello", greeting(0, 10), 1, 2, 0),
         "::Ice::UnmarshalOutOfBoundsException"},
        {"an unknown operation", request("sayhello", greeting(0, 10)), "::Ice::OperationNotExistException"},
    };
    const std::size_t before = server.err().size();
    std::uint64_t sent = 0;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawConnection caller(server.port());
        Bytes message;
        ASSERT_TRUE(receiveMessage(caller.fd(), message));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::uint64_t answered = 0;
        while(std::chrono::steady_clock::now() < until)
        {
            caller.send(c.request);
            ASSERT_TRUE(receiveMessage(caller.fd(), message));
            ASSERT_EQ(messageType(message.data()), replyMessage);
            EXPECT_FALSE(replySucceeded(message));
            ++answered;
        }
        sent += answered;
        EXPECT_TRUE(server.waitForErr(std::string(c.exception))) << server.err().substr(before, 2000);
        EXPECT_GT(answered, 100u);
    }
    expectServing();
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.err().substr(before);
    EXPECT_LE(log.size(), 1024u * 1024u);
    // At most a line a second and subject (three floods of 5 s), the first
    // at once, the rest at the stop.
    EXPECT_LE(occurrences(log, "\n"), 25u) << log;
    EXPECT_NE(log.find(": answered 1 request with an exception of the middleware's, as their dispatch failed: 1 "
                       "::Ice::UnmarshalOutOfBoundsException; 1 since the start\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; " + std::to_string(sent) + " since the start\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("dispatch exception"), std::string::npos) << log.substr(0, 2000);
    std::cout << sent << " requests whose dispatch failed in 15 s: the log grew by " << log.size() << " bytes\n";
}

TEST_F(ServerFaultTest, ACallerThatDiesMidRequestDoesNotDisturbTheServer)
{
    // Half of a full greeting, then a reset.
    Bytes message = request("sayHello", greeting(0, greetingPayloadSize));
    message.resize(message.size() / 2);
    {
        RawConnection connection(server.port());
        connection.send(message);
        connection.reset();
    }
    expectServing();

    // The real client, killed while it sends.
    for(int ms : {0, 2, 5, 10})
    {
        ClientProgram client(Layers().port(server.port()));
        client.waitUntilReady();
        client.write("i\ni\ni\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        client.signal(SIGKILL);
        client.wait(waitBound);
    }
    expectServing();
    EXPECT_EQ(server.err(), "");
}

// Many callers at once, each on its own connection, mixing immediate
// greetings that carry a payload with short delayed ones.
TEST_F(ServerFaultTest, ConcurrentCallersAreEachAnsweredOnce)
{
    const int callers = 16;
    const int rounds = 20;
    std::atomic<int> immediate(0), delayed(0), failures(0);
    std::vector<std::thread> threads;
    for(int t = 0; t < callers; ++t)
    {
        threads.emplace_back([&, t]() {
            const Demo::HelloPrx caller = hello->ice_connectionId("caller" + std::to_string(t));
            const Ice::ByteSeq payload(256 * 1024);
            const auto r = std::make_pair(payload.data(), payload.data() + payload.size());
            std::vector<Ice::AsyncResultPtr> pending;
            try
            {
                for(int i = 0; i < rounds; ++i)
                {
                    pending.push_back(caller->begin_sayHello(1, r));
                    caller->sayHello(0, r);
                    ++immediate;
                }
                for(const auto& p : pending)
                {
                    caller->end_sayHello(p);
                    ++delayed;
                }
            }
            catch(const Ice::Exception&)
            {
                ++failures;
            }
        });
    }
    for(auto& t : threads)
    {
        t.join();
    }

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(immediate, callers * rounds);
    EXPECT_EQ(delayed, callers * rounds);
    const std::string out = server.out();
    EXPECT_EQ(occurrences(out, "Belated Hello World!\n"), callers * rounds);
    EXPECT_EQ(occurrences(out, "Hello World!\n") - occurrences(out, "Belated Hello World!\n"), callers * rounds);
}

// An interrupt at any moment of start-up stops the server. The middleware's
// frame drops an interrupt that arrives while it is still initializing the
// communicator, before the server's own code runs; such a server is counted
// and must then be serving and stop at the next interrupt. A server that
// neither stops nor serves fails the test.
TEST(ServerFaultStartUpTest, InterruptAtAnyMomentOfStartUp)
{
    int dropped = 0;
    for(int ms = 0; ms <= 60; ms += 5)
    {
        SCOPED_TRACE(std::to_string(ms) + " ms into start-up");
        ServerProgram server;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        server.signal(SIGTERM);
        int status = server.wait(std::chrono::seconds(5));
        if(status == -1)
        {
            ++dropped;
            ASSERT_TRUE(waitForPort(server.port(), std::chrono::seconds(5)));
            server.signal(SIGTERM);
            status = server.wait(std::chrono::seconds(5));
        }
        // Killed by the signal before the frame handles signals, or an orderly stop.
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << " " << server.err();
        EXPECT_EQ(server.err(), "");
    }
    if(dropped > 0)
    {
        std::cout << dropped << " interrupt(s) dropped by the middleware during its initialization" << std::endl;
    }
}

// The client's side of a server that dies.
class ServerFaultDeathTest : public ::testing::Test
{
protected:
    ServerFaultDeathTest() :
        client((server.waitUntilReady(), Layers().port(server.port())))
    {
        client.waitUntilReady();
    }

    // The loop goes on: one more prompt after a help command, then an orderly exit.
    void expectLoopGoesOn(int promptsSoFar)
    {
        client.write("?\n");
        EXPECT_TRUE(client.waitForOut("==> ", waitBound, promptsSoFar + 1));
        client.write("x\n");
        ASSERT_EQ(client.wait(waitBound), 0);
    }

    // The server keeps idle connections: one it closed as idle (after 6 s,
    // as shipped) would be opened anew for the greeting, and a frozen server
    // never validates it, so nothing would be sent. On 2 loaded cores the
    // client's start took that long once.
    ServerProgram server{Layers().set("Ice.ACM.Server.Close", "0")};
    ClientProgram client;
};

TEST_F(ServerFaultDeathTest, WhileADelayedGreetingWaits)
{
    client.write("d\ni\n");
    ASSERT_TRUE(server.waitForOut("Hello World!\n", waitBound));
    server.signal(SIGKILL);
    ASSERT_TRUE(client.waitForErr("sayHello AMI call failed:\n", waitBound));
    ASSERT_TRUE(client.waitForErr("ConnectionLostException", waitBound)) << client.err();
    expectLoopGoesOn(3);
}

TEST_F(ServerFaultDeathTest, DuringAnImmediateGreeting)
{
    // Frozen, the server reads nothing: the greeting is still being sent when
    // it dies, and its first bytes wait in the server's kernel.
    server.signal(SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return frozen(server.pid()); }, waitBound));
    client.write("i\n");
    ASSERT_TRUE(waitUntil([&] { return unreadAt(server.port()); }, waitBound));
    server.signal(SIGKILL);
    ASSERT_TRUE(client.waitForErr("Exception", waitBound));
    EXPECT_TRUE(client.waitForOut("==> ", waitBound, 2));
    expectLoopGoesOn(2);
}

}

}
