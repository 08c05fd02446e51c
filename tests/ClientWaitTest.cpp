// The client's waits: a server that goes silent or never answers, a bound
// configured at the prompt, a slow upload, Ctrl-C during any wait, its own
// size limit. A peer written by hand plays the server where the project's own
// would not show the fault.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/ProcessTable.h"
#include "support/ServiceLimits.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <Ice/Process.h>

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


// A server written by hand that takes every call and answers only those it
// is not told to withhold: it validates each connection it accepts (unless
// told not to), answers ice_isA with true and any other operation with an
// empty reply, and sends a heartbeat every second on every validated
// connection (unless told not to), as a live server does while a call waits
// on it. A withheld request is read whole and never answered. When the
// caller closes a connection the peer closes it too, as the middleware does,
// unless told to keep it: then it goes on with its heartbeats.
class WithholdingPeer
{
public:
    struct Options
    {
        std::set<std::string> withheld;
        bool validates = true;
        bool beats = true;
        bool keepsClosedConnections = false;
        // How fast a request is read, in bytes a second (0: as fast as it
        // comes), with the peer's receive buffer kept small, as a slow link
        // would have it.
        std::size_t bytesPerSecond = 0;
    };

    explicit WithholdingPeer(Options options) :
        _options(std::move(options)),
        _listener(listenOnLoopback()),
        _stopped(false),
        _accepting([this] { accept(); }),
        _beating([this] { beat(); })
    {
    }

    ~WithholdingPeer()
    {
        _stopped = true;
        _accepting.join();
        _beating.join();
        for(const auto& c : _connections)
        {
            shutdown(c->fd, SHUT_RDWR);
            c->reading.join();
            close(c->fd);
        }
        close(_listener);
    }

    int port() const { return localPort(_listener); }

    std::size_t connections() const
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _connections.size();
    }

    // Waits until a request for operation has arrived whole ("close": until
    // the caller has closed a connection).
    bool waitFor(const std::string& operation, std::chrono::milliseconds timeout) const
    {
        return waitUntil(
            [&] {
                IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
                return _received.count(operation) > 0;
            },
            timeout);
    }

private:
    struct Connection
    {
        int fd = -1;
        std::mutex sending; // one message at a time: replies and heartbeats
        bool closed = false; // by the peer; guarded by sending
        std::thread reading;
    };

    static void send(Connection& c, const wire::Bytes& message)
    {
        std::lock_guard<std::mutex> lock(c.sending);
        if(!c.closed)
        {
            sendAll(c.fd, message.data(), message.size());
        }
    }

    void received(const std::string& what)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _received.insert(what);
    }

    void accept()
    {
        while(!_stopped)
        {
            pollfd p = {_listener, POLLIN, 0};
            const int fd = poll(&p, 1, 50) > 0 ? ::accept(_listener, nullptr, nullptr) : -1;
            if(fd < 0)
            {
                continue;
            }
            const auto c = std::make_shared<Connection>();
            c->fd = fd;
            if(_options.bytesPerSecond > 0)
            {
                const int size = 64 * 1024;
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
            if(_options.validates)
            {
                send(*c, wire::validateConnection());
            }
            IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
            _connections.push_back(c);
            c->reading = std::thread([this, c] { read(*c); });
        }
    }

    // One message, read at the peer's rate.
    bool receive(int fd, wire::Bytes& message) const
    {
        if(_options.bytesPerSecond == 0)
        {
            return wire::receiveMessage(fd, message);
        }
        message.resize(wire::headerSize);
        if(!receiveAll(fd, message.data(), message.size()))
        {
            return false;
        }
        const int32_t size = wire::messageSize(message.data());
        if(size < static_cast<int32_t>(wire::headerSize))
        {
            return false;
        }
        message.resize(static_cast<std::size_t>(size));
        // A twentieth of a second's worth at a time.
        const std::size_t chunk = std::max<std::size_t>(_options.bytesPerSecond / 20, 1);
        for(std::size_t at = wire::headerSize; at < message.size(); at += chunk)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if(!receiveAll(fd, message.data() + at, std::min(chunk, message.size() - at)))
            {
                return false;
            }
        }
        return true;
    }

    void read(Connection& c)
    {
        wire::Bytes message;
        while(receive(c.fd, message))
        {
            const unsigned char type = wire::messageType(message.data());
            if(type == wire::closeConnectionMessage)
            {
                received("close");
                if(!_options.keepsClosedConnections)
                {
                    std::lock_guard<std::mutex> lock(c.sending);
                    c.closed = true;
                    shutdown(c.fd, SHUT_WR);
                }
            }
            else if(type == wire::requestMessage)
            {
                const std::string operation = wire::operationOf(message);
                received(operation);
                if(_options.withheld.count(operation) == 0)
                {
                    send(c, wire::reply(wire::requestIdOf(message),
                                        operation == "ice_isA" ? wire::Bytes{1} : wire::Bytes()));
                }
            }
        }
    }

    void beat()
    {
        auto next = std::chrono::steady_clock::now();
        while(!_stopped)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if(!_options.validates || !_options.beats || std::chrono::steady_clock::now() < next)
            {
                continue;
            }
            next += std::chrono::seconds(1);
            IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
            for(const auto& c : _connections)
            {
                send(*c, wire::validateConnection());
            }
        }
    }

    const Options _options;
    const int _listener;
    std::atomic<bool> _stopped;
    // Guards _connections and _received. The connections' list is complete
    // once _accepting has ended.
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    std::vector<std::shared_ptr<Connection>> _connections;
    std::set<std::string> _received;
    std::thread _accepting;
    std::thread _beating;
};

// A peer that withholds the answers to the given operations.
WithholdingPeer::Options
withholding(std::set<std::string> operations)
{
    WithholdingPeer::Options o;
    o.withheld = std::move(operations);
    return o;
}

// The client's waits, against the peer above or the real server with the
// shipped configuration.
class ClientWaitTest : public ::testing::Test
{
protected:
    void startServer()
    {
        server = std::make_unique<ServerProgram>();
        server->waitUntilReady();
    }

    std::unique_ptr<ServerProgram> server;
};

TEST_F(ClientWaitTest, TheClientGreetsWhateverItsOwnLimit)
{
    startServer();
    for(const char* value : {"1", "1024", "abc"})
    {
        ClientProgram client(Layers().set("Ice.MessageSizeMax", value).port(server->port()));
        ASSERT_EQ(client.runWith("i\nd\n"), 0) << value << client.err();
        EXPECT_EQ(client.err().find("Ice.MessageSizeMax=" + std::string(value) + " "), std::string::npos)
            << client.err();
    }
    EXPECT_TRUE(server->waitForOut("Hello World!\n", waitBound, 3)) << server->out();
}

// The line of words after the frame's report names the endpoint, the time
// waited and the setting that bounds it, and how often the middleware tried.
TEST_F(ClientWaitTest, TheClientReportsAServerThatNeverAnswers)
{
    // A listener that accepts connections and never says a word.
    const int silent = listenOnLoopback();
    const int port = localPort(silent);
    ClientProgram client(Layers().port(port));
    EXPECT_NE(client.wait(waitBound), -1) << "the client still waits";
    close(silent);
    const std::string err = client.err();
    EXPECT_NE(err.find("ConnectTimeoutException"), std::string::npos) << err;
    const std::string words = clientBinary() + ": no connection to tcp -h 127.0.0.1 -p " + std::to_string(port) +
                              " -t 10000 was completed within 5 s "
                              "(Ice.Override.ConnectTimeout), tried 2 times (Ice.RetryIntervals)\n";
    EXPECT_EQ(err.find(words) + words.size(), err.size()) << err;
}

// A server that takes the check's request and then sends nothing at all, no
// heartbeat either: the connection is given up once it has been silent for
// Ice.ACM.Client.Timeout (shortened here), and the check is tried once more.
TEST_F(ClientWaitTest, TheClientReportsAServerThatTookTheCheckAndFellSilent)
{
    WithholdingPeer::Options frozen = withholding({"ice_isA"});
    frozen.beats = false;
    WithholdingPeer peer(frozen);
    ClientProgram client(Layers().port(peer.port()).set("Ice.ACM.Client.Timeout", "2"));
    EXPECT_EQ(client.wait(waitBound), 1);
    EXPECT_EQ(peer.connections(), 2u);
    const std::string err = client.err();
    EXPECT_NE(err.find("::Ice::ConnectionTimeoutException"), std::string::npos) << err;
    const std::string words = clientBinary() + ": the server at tcp -h 127.0.0.1 -p " + std::to_string(peer.port()) +
                              " -t 10000 sent nothing for 2 s while the check waited for its answer "
                              "(Ice.ACM.Client.Timeout), tried 2 times (Ice.RetryIntervals)\n";
    EXPECT_EQ(err.find(words) + words.size(), err.size()) << err;
}

// The line that follows the frame's report when the check at start-up had no
// answer within the bound.
std::string
noAnswer(const std::string& seconds)
{
    return clientBinary() + ": no answer from the server within " + seconds +
           " s of the check's request (Greeting.AnswerTimeout)\n";
}

// The waits that hold the client's prompt, each made endless by a peer that
// withholds one answer: what the client is told to do, and the request that
// has arrived once the client waits.
struct Withheld
{
    const char* wait;
    const char* operation;
    const char* input;
};

const Withheld withheld[] = {
    {"the check at start-up", "ice_isA", ""},
    {"an immediate greeting", "sayHello", "i\n"},
    {"a shutdown", "shutdown", "s\n"},
};

// With a bound configured, a server that takes the call and then only sends
// heartbeats: the client gives up once the bound has passed, says so, and
// goes on.
TEST_F(ClientWaitTest, TheClientGivesUpOnACallThatIsNeverAnsweredWithinItsBound)
{
    for(const Withheld& w : withheld)
    {
        SCOPED_TRACE(w.wait);
        WithholdingPeer peer(withholding({w.operation}));
        ClientProgram client(Layers().port(peer.port()).set("Greeting.AnswerTimeout", "3000"));
        client.write(w.input);
        ASSERT_TRUE(peer.waitFor(w.operation, waitBound));
        ASSERT_TRUE(client.waitForErr("::Ice::InvocationTimeoutException", waitBound)) << client.err();
        if(std::string(w.operation) == "ice_isA")
        {
            // The check is not guarded: the frame's report, then the words; no prompt.
            const int status = client.wait();
            EXPECT_EQ(status, 1);
            EXPECT_EQ(client.out(), "");
            const std::string err = client.err();
            EXPECT_EQ(err.rfind("!! ", 0), 0u) << err;
            EXPECT_EQ(err.find(noAnswer("3")) + noAnswer("3").size(), err.size()) << err;
        }
        else
        {
            // The exception in its printed form and a line end, nothing
            // else; then the next prompt.
            const std::string tail = "::Ice::InvocationTimeoutException:\ninvocation has timed out\n";
            ASSERT_TRUE(client.waitForErr(tail, waitBound)) << client.err();
            ASSERT_EQ(client.runWith("?\nx\n"), 0);
            const std::string err = client.err();
            EXPECT_EQ(err.find(tail) + tail.size(), err.size()) << err;
            EXPECT_EQ(occurrences(err, "\n"), 2) << err;
            EXPECT_EQ(occurrences(client.out(), "==> "), 3);
        }
    }
}

// A bound counts from the moment the request has been sent whole: an upload
// that takes longer than the bound is no failure.
TEST_F(ClientWaitTest, TheBoundCountsFromTheMomentTheRequestWasSent)
{
    WithholdingPeer::Options slow;
    slow.bytesPerSecond = 20 * 1000 * 1000; // the greeting's upload takes 3 s
    WithholdingPeer peer(slow);
    ClientProgram client(Layers().port(peer.port()).set("Greeting.AnswerTimeout", "1000"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.runWith("i\n"), 0);
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "the upload was not slow";
    EXPECT_EQ(client.err(), "");
    EXPECT_TRUE(peer.waitFor("sayHello", std::chrono::milliseconds(0)));
}

// Ctrl-C ends the client at once whatever it waits for, with the shipped
// bounds: long before any of them would end the wait.
TEST_F(ClientWaitTest, CtrlCEndsTheClientAtOnceDuringAnyWait)
{
    struct Case
    {
        const char* wait;
        WithholdingPeer::Options peer;
        const char* input;
        const char* arrived; // what the peer has seen once the client waits
    };
    std::vector<Case> cases = {
        {"a connection that is never validated", {}, "", ""},
        {"the prompt", {}, "", "ice_isA"},
        {"the exit, with a peer that keeps the connection alive", {}, "x\n", "close"},
    };
    cases[0].peer.validates = false;
    cases[2].peer.keepsClosedConnections = true;
    for(const Withheld& w : withheld)
    {
        cases.push_back(Case{w.wait, withholding({w.operation}), w.input, w.operation});
    }
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.wait);
        WithholdingPeer peer(c.peer);
        ClientProgram client(Layers().port(peer.port()));
        client.write(c.input);
        if(*c.arrived)
        {
            ASSERT_TRUE(peer.waitFor(c.arrived, waitBound));
        }
        else
        {
            ASSERT_TRUE(waitUntil([&] { return peer.connections() > 0; }, waitBound));
        }
        client.signal(SIGINT);
        ASSERT_EQ(client.wait(std::chrono::seconds(5)), 128 + SIGINT);
    }
}

// A delayed greeting waits in the server's queue as long as the queue makes
// it: the bound of the waits at the prompt does not cut it short.
TEST_F(ClientWaitTest, ADelayedGreetingIsNotCutShortByTheBoundOfTheWaitsAtThePrompt)
{
    startServer();
    ClientProgram client(Layers().port(server->port()).set("Greeting.AnswerTimeout", "3000"));
    client.write("d\ni\n");
    ASSERT_TRUE(server->waitForOut("Belated Hello World!\n", waitBound));
    ASSERT_TRUE(client.promptUntil("AMI_Hello_sayHelloI dtor "));
    EXPECT_EQ(client.runWith("x\n"), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(server->out(), "Hello World!\nBelated Hello World!\n");
}

// Delayed greetings travel on the connection of the immediate ones, so that
// on the grid they reach the same replica.
TEST_F(ClientWaitTest, TheDelayedAndImmediateGreetingsShareOneConnection)
{
    WithholdingPeer peer({});
    ClientProgram client(Layers().port(peer.port()));
    EXPECT_EQ(client.runWith("d\ni\ns\nd\n"), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(peer.connections(), 1u);
}

TEST_F(ClientWaitTest, TheClientReportsAServerThatFellSilent)
{
    startServer();
    ClientProgram client(Layers().port(server->port()));
    client.waitUntilReady();
    server->signal(SIGSTOP);
    // A server thread that still runs would take the greeting, and the client
    // would wait for its answer instead.
    ASSERT_TRUE(waitUntil([&] { return frozen(server->pid()); }, waitBound));
    client.write("i\n");
    EXPECT_TRUE(client.waitForErr("TimeoutException", waitBound)) << client.err();
    EXPECT_EQ(client.runWith("x\n"), 0);
    server->signal(SIGCONT);
}

// A caller that takes 10 s of silence for a dead server (a sixth of the shipped
// client's 60 s) keeps a delayed greeting that waits longer: the server's
// heartbeats, at least every 3 s, say that it lives.
TEST_F(ClientWaitTest, ADelayedGreetingLongerThanTheDeadPeerTimeIsNotCutShort)
{
    startServer();
    const Ice::CommunicatorHolder communicator(
        testCommunicator(Layers().port(server->port()).set("Ice.ACM.Client.Timeout", "10")));
    static const Ice::Byte bytes[16] = {};
    EXPECT_NO_THROW(helloProxy(communicator.communicator())->sayHello(12000, std::make_pair(bytes, bytes + sizeof(bytes))));
}

}

}
