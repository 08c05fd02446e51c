// Faults, bad input and load against the real server, and the client's side
// of a server that dies.

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

const std::chrono::seconds bound(20);

// ---- messages of the middleware's protocol, written by hand ----------------

typedef std::vector<unsigned char> Bytes;

void
putInt(Bytes& b, int32_t v)
{
    for(int i = 0; i < 4; ++i)
    {
        b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
    }
}

void
putString(Bytes& b, const std::string& s)
{
    b.push_back(static_cast<unsigned char>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// A message header: magic, protocol 1.0, encoding 1.0, type, no compression, size.
Bytes
header(unsigned char type, int32_t size, unsigned char protocolMajor = 1)
{
    Bytes b = {'I', 'c', 'e', 'P', protocolMajor, 0, 1, 0, type, 0};
    putInt(b, size);
    return b;
}

// A whole request message for operation on "hello" with the given parameter bytes.
Bytes
request(const std::string& operation, const Bytes& params)
{
    Bytes body;
    putInt(body, 1);         // request id
    putString(body, "hello"); // identity name
    putString(body, "");      // identity category
    body.push_back(0);        // no facet
    putString(body, operation);
    body.push_back(0);        // mode Normal
    body.push_back(0);        // empty context
    putInt(body, static_cast<int32_t>(params.size() + 6));
    body.push_back(1);        // encoding 1.0
    body.push_back(0);
    body.insert(body.end(), params.begin(), params.end());

    Bytes message = header(0, static_cast<int32_t>(14 + body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// A connection to the server's port that speaks raw bytes.
class RawConnection
{
public:
    explicit RawConnection(int port) :
        _fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if(_fd < 0 || connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            throw std::runtime_error("cannot connect");
        }
    }

    ~RawConnection()
    {
        close(_fd);
    }

    void send(const Bytes& bytes)
    {
        std::size_t done = 0;
        while(done < bytes.size())
        {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if(n <= 0)
            {
                return; // the server may close on us halfway: that is one of its answers
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until the server closes the connection or the timeout passes;
    // true when it closed.
    bool serverCloses(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while(std::chrono::steady_clock::now() < deadline)
        {
            pollfd p = {_fd, POLLIN, 0};
            if(poll(&p, 1, 50) > 0)
            {
                const ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
                if(n <= 0)
                {
                    return true;
                }
            }
        }
        return false;
    }

    // Closes with a reset, as a process that is killed mid-write leaves it.
    void reset()
    {
        linger l = {1, 0};
        setsockopt(_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close(_fd);
        _fd = socket(AF_INET, SOCK_STREAM, 0);
    }

private:
    int _fd;
};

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
    const long before = residentKiB(server.process().pid());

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

    // delay, then a byte sequence that claims 1,000,000 bytes and holds 10
    Bytes shortSequence;
    putInt(shortSequence, 0);
    shortSequence.push_back(255);
    putInt(shortSequence, 1000000);
    shortSequence.insert(shortSequence.end(), 10, 0);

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
        const bool closed = connection.serverCloses(std::chrono::milliseconds(c.closes ? 5000 : 200));
        if(c.closes)
        {
            EXPECT_TRUE(closed);
        }
        EXPECT_TRUE(server.process().running());
    }

    expectServing();
#ifndef GREETING_SANITIZED
    const long after = residentKiB(server.process().pid());
    EXPECT_LT(after - before, 8 * 1024) << "KiB grown";
#else
    (void)before;
#endif
    EXPECT_TRUE(server.process().running());
}

TEST_F(ServerFaultTest, ACallerThatDiesMidRequestDoesNotDisturbTheServer)
{
    // Half of a full greeting, then a reset.
    Bytes params;
    putInt(params, 0);
    params.push_back(255);
    putInt(params, static_cast<int32_t>(greetingPayloadSize));
    params.resize(params.size() + greetingPayloadSize, 0);
    Bytes message = request("sayHello", params);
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
        ClientProcess client(server.proxyString());
        ASSERT_TRUE(client->waitForOut("==> ", bound));
        client->write("i\ni\ni\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        client->signal(SIGKILL);
        client->wait(bound);
    }
    expectServing();
    EXPECT_EQ(server.process().err(), "");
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
    const std::string out = server.process().out();
    EXPECT_EQ(occurrences(out, "Belated Hello World!\n"), callers * rounds);
    EXPECT_EQ(occurrences(out, "Hello World!\n") - occurrences(out, "Belated Hello World!\n"), callers * rounds);
}

// An interrupt at any moment of start-up stops the server. The middleware's
// frame drops an interrupt that arrives while it is still initializing the
// communicator, before the server's own code runs; such a server is counted
// and must then be serving and stop at the next interrupt. A server that
// neither stops nor serves fails the test.
TEST(ServerStartUpTest, InterruptAtAnyMomentOfStartUp)
{
    int dropped = 0;
    for(int ms = 0; ms <= 60; ms += 5)
    {
        SCOPED_TRACE(std::to_string(ms) + " ms into start-up");
        ServerProcess server;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        server.process().signal(SIGTERM);
        int status = server.process().wait(std::chrono::seconds(5));
        if(status == -1)
        {
            ++dropped;
            ASSERT_TRUE(waitForPort(server.port(), std::chrono::seconds(5)));
            server.process().signal(SIGTERM);
            status = server.process().wait(std::chrono::seconds(5));
        }
        // Killed by the signal before the frame handles signals, or an orderly stop.
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << " " << server.process().err();
        EXPECT_EQ(server.process().err(), "");
    }
    if(dropped > 0)
    {
        std::cout << dropped << " interrupt(s) dropped by the middleware during its initialization" << std::endl;
    }
}

// The client's side of a server that dies.
class ServerDeathTest : public ::testing::Test
{
protected:
    ServerDeathTest() :
        client((server.waitUntilReady(), server.proxyString()))
    {
        EXPECT_TRUE(client->waitForOut("==> ", bound));
    }

    // The loop goes on: one more prompt after a help command, then an orderly exit.
    void expectLoopGoesOn(int promptsSoFar)
    {
        client->write("?\n");
        EXPECT_TRUE(client->waitForOut("==> ", bound, promptsSoFar + 1));
        client->write("x\n");
        EXPECT_EQ(client->wait(bound), 0);
    }

    ServerProcess server;
    ClientProcess client;
};

TEST_F(ServerDeathTest, WhileADelayedGreetingWaits)
{
    client->write("d\ni\n");
    ASSERT_TRUE(server.process().waitForOut("Hello World!\n", bound));
    server.process().signal(SIGKILL);
    ASSERT_TRUE(client->waitForErr("sayHello AMI call failed:\n", bound));
    ASSERT_TRUE(client->waitForErr("ConnectionLostException", bound)) << client->err();
    expectLoopGoesOn(3);
}

TEST_F(ServerDeathTest, DuringAnImmediateGreeting)
{
    // Frozen, the server reads nothing: the greeting is still being sent when it dies.
    server.process().signal(SIGSTOP);
    client->write("i\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.process().signal(SIGKILL);
    ASSERT_TRUE(client->waitForErr("Exception", bound));
    EXPECT_TRUE(client->waitForOut("==> ", bound, 2));
    expectLoopGoesOn(2);
}

}
