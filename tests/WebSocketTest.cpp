// Callers over the server's WebSocket endpoint that write their own upgrade
// request, as browsers and other programs do, each naming its origin in its
// own way: the server admits listed origins and callers that name none, and
// refuses the others before their greeting is dispatched, saying so on its
// console.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace greeting
{

namespace
{

const std::string listed = "http://127.0.0.1:8080";

// One WebSocket frame from the server (which never masks), or nothing when
// the connection ends first.
bool
receiveFrame(int fd, wire::Bytes& payload)
{
    unsigned char head[2];
    if(!receiveAll(fd, head, 2))
    {
        return false;
    }
    uint64_t size = head[1] & 0x7f;
    const int extended = size == 126 ? 2 : size == 127 ? 8 : 0;
    if(extended)
    {
        unsigned char bytes[8];
        if(!receiveAll(fd, bytes, extended))
        {
            return false;
        }
        size = 0;
        for(int i = 0; i < extended; ++i)
        {
            size = (size << 8) | bytes[i];
        }
    }
    payload.resize(size);
    return size == 0 || receiveAll(fd, payload.data(), size);
}

// A binary frame from a caller: masked, as the protocol requires of callers.
bool
sendFrame(int fd, const wire::Bytes& payload)
{
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    wire::Bytes frame{0x82};
    if(payload.size() < 126)
    {
        frame.push_back(static_cast<unsigned char>(0x80 | payload.size()));
    }
    else
    {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<unsigned char>(payload.size() >> 8));
        frame.push_back(static_cast<unsigned char>(payload.size()));
    }
    frame.insert(frame.end(), mask, mask + 4);
    for(std::size_t i = 0; i < payload.size(); ++i)
    {
        frame.push_back(payload[i] ^ mask[i % 4]);
    }
    return sendAll(fd, frame.data(), frame.size());
}

// Upgrades a connection with the given extra header lines, then sends an
// immediate greeting. Returns the reply's status (0: answered; 2: the object
// does not exist), or -1 when the exchange broke off.
int
greetWithHeaders(int port, const std::vector<std::string>& headers)
{
    const int fd = connectToLoopback(port);
    if(fd < 0)
    {
        return -1;
    }
    const timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));

    std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for(const std::string& h : headers)
    {
        upgrade += h + "\r\n";
    }
    upgrade += "\r\n";
    int status = -1;
    std::string response;
    char c;
    bool upgraded = sendAll(fd, upgrade.data(), upgrade.size());
    while(upgraded && response.find("\r\n\r\n") == std::string::npos)
    {
        upgraded = receiveAll(fd, &c, 1);
        response += c;
    }
    wire::Bytes message;
    if(upgraded && response.compare(0, 12, "HTTP/1.1 101") == 0 &&
       receiveFrame(fd, message) && message.size() == wire::headerSize &&
       wire::messageType(message.data()) == wire::validateConnectionMessage &&
       sendFrame(fd, wire::request("sayHello", wire::greeting(0, 16))) && receiveFrame(fd, message) &&
       message.size() > wire::headerSize + 4 && wire::messageType(message.data()) == wire::replyMessage)
    {
        status = message[wire::headerSize + 4];
    }
    close(fd);
    return status;
}

struct Case
{
    const char* name;
    std::vector<std::string> headers;
    int status;
};

TEST(WebSocketTest, OriginsAreComparedWithoutRegardToTheHeadersCase)
{
    const int port = freePort();
    ServerProgram server(Layers()
                             .file(serverFile("config.server.web"))
                             .set("Hello.Endpoints", "ws -h 127.0.0.1 -p " + std::to_string(port) + " -t 10000")
                             .set("Greeting.Origins", listed)
                             .port(port));
    server.waitUntilReady();

    const int answered = 0;
    const int refused = 2; // ObjectNotExistException
    const Case cases[] = {
        {"as Chromium names it", {"Origin: " + listed}, answered},
        {"as Node names it", {"origin: " + listed}, answered},
        {"no Origin: not a browser", {}, answered},
        {"a foreign one, as Chromium names it", {"Origin: http://evil.example"}, refused},
        {"a foreign one, as Node names it", {"origin: http://evil.example"}, refused},
        {"a foreign one, in capitals", {"ORIGIN: http://evil.example"}, refused},
        {"a listed one beside a foreign one", {"Origin: " + listed, "origin: http://evil.example"}, refused},
    };
    int greetings = 0;
    for(const Case& c : cases)
    {
        EXPECT_EQ(greetWithHeaders(port, c.headers), c.status) << c.name;
        greetings += c.status == answered ? 1 : 0;
    }
    // A refused greeting prints nothing.
    EXPECT_TRUE(server.waitForOut("Hello World!\n", waitBound, greetings));
    EXPECT_EQ(occurrences(server.out(), "Hello World!\n"), greetings) << server.out();
    EXPECT_EQ(server.stop(), 0);

    // Each refusal is counted on the console: the first at once, the rest
    // within a second or at the stop.
    const int refusals = static_cast<int>(sizeof(cases) / sizeof(cases[0])) - greetings;
    const std::string err = server.err();
    EXPECT_NE(err.find(serverBinary() + ": refused 1 request from web pages whose origin Greeting.Origins does not "
                                        "list, with Ice::ObjectNotExistException: 1 from 'http://evil.example'; "
                                        "1 since the start\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; " + std::to_string(refusals) + " since the start\n"), std::string::npos) << err;
}

// A caller that sends the ws endpoint an upgrade request whose header never
// ends, a MiB at a time as fast as the server reads, costs only the ws
// endpoint's callers: meanwhile a bystander's ping and the client's i on the
// tcp endpoint are answered within 2 s each, and SIGTERM in the middle of it
// ends the server within the close's bound, with 0. (With both endpoints on
// one adapter, the header's parse held its one dispatch thread: a ping waited
// 3.7 s behind 8 MiB, 12.6 s behind 16 MiB; at 35 MiB the client's i went
// unanswered, and SIGTERM ended at the last resort, after 10 s, with 1.)
TEST(WebSocketTest, AnEndlessUpgradeHeaderCostsOnlyTheWebEndpoint)
{
    const int tcpPort = freePort();
    const int wsPort = freePort();
    ServerProgram server(Layers()
                             .file(serverFile("config.server.web"))
                             .set("Hello.Endpoints", "tcp -h 127.0.0.1 -p " + std::to_string(tcpPort) +
                                                         " -t 10000:ws -h 127.0.0.1 -p " + std::to_string(wsPort) +
                                                         " -t 10000")
                             .port(tcpPort));
    server.waitUntilReady();
    // The ws endpoint's adapter comes up just after the tcp endpoint's.
    ASSERT_TRUE(waitForPort(wsPort, waitBound));

    std::atomic<bool> stop(false);
    std::atomic<std::size_t> sent(0);
    std::thread attacker([&] {
        RawConnection endless(wsPort);
        const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                  "X-Endless: ";
        endless.send(std::vector<unsigned char>(start.begin(), start.end()));
        const std::vector<unsigned char> mib(1 << 20, 'a');
        while(!stop)
        {
            pollfd p = {endless.fd(), POLLOUT, 0};
            if(poll(&p, 1, 100) != 1)
            {
                continue;
            }
            const ssize_t n = ::send(endless.fd(), mib.data(), mib.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if(n <= 0 && errno != EAGAIN)
            {
                break;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    });
    struct Join
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            thread.join();
        }
    } join{stop, attacker};

    const Ice::CommunicatorPtr bystander =
        testCommunicator(Layers().port(tcpPort).set("Ice.Default.InvocationTimeout", "2000"));
    const Demo::HelloPrx hello = helloProxy(bystander);
    hello->ice_ping();
    // Pings all along, while the header grows past 8 MiB: a header of that
    // size held the one dispatch thread for seconds when the ws endpoint
    // shared the tcp endpoint's adapter. The parse slows as the header grows,
    // so more would make this wait the server's speed, not its behaviour.
    const std::size_t mib = 1 << 20;
    std::size_t pings = 0;
    std::chrono::steady_clock::duration slowest{};
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto begun = std::chrono::steady_clock::now();
            EXPECT_NO_THROW(hello->ice_ping()) << sent / mib << " MiB sent";
            slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
            ++pings;
            return sent >= 8 * mib;
        },
        waitBound, std::chrono::milliseconds(200)))
        << sent / mib << " MiB sent";
    ClientProgram client(Layers().port(tcpPort).set("Greeting.AnswerTimeout", "2000"));
    EXPECT_EQ(client.runWith("i\n"), 0) << client.err();
    EXPECT_EQ(client.err(), "");
    EXPECT_TRUE(server.waitForOut("Hello World!\n", waitBound, 1)) << server.out();

    const long residentKiB = server.residentKiB();
    const auto stopped = std::chrono::steady_clock::now();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.err();
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(took, std::chrono::seconds(4)) << "the close's bound is 2 s";
    bystander->destroy();
    std::cout << "note: " << sent / mib << " MiB of header sent, " << pings << " pings answered, the slowest in "
              << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() / 1000.0 << " ms; the server held "
              << residentKiB / 1024 << " MiB; the stop took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
}

}

}
