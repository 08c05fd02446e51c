// The programs in careless and hostile surroundings: callers that leave or
// freeze, an output nobody reads, closed standard streams, a size limit that
// cannot carry a greeting, a server that goes silent. Every program runs with
// the configuration that ships, a test's own settings layered on top.

#include "support/Fixtures.h"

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

namespace
{

const std::chrono::seconds bound(20);

// A stop ends the server within a few seconds, whatever its callers and its
// output do: the 2 s that a caller has to acknowledge the close, and margin.
const std::chrono::seconds stopBound(6);

std::string
directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string
shippedServerConfig()
{
    return directoryOf(serverBinary()) + "/config.server";
}

std::string
shippedClientConfig()
{
    return directoryOf(clientBinary()) + "/config.client";
}

// The shipped endpoint, with port in place of its own.
std::string
shippedEndpointOn(int port)
{
    std::smatch m;
    const std::string file = readFile(shippedServerConfig());
    if(!std::regex_search(file, m, std::regex("Hello\\.Endpoints=([^\n]*)")))
    {
        throw std::runtime_error("no Hello.Endpoints in the shipped config.server");
    }
    return std::regex_replace(m[1].str(), std::regex("-p [0-9]+"), "-p " + std::to_string(port));
}

// A child started with the given descriptors as its standard streams; -1
// leaves that stream closed. Killed and reaped by the destructor.
class Child
{
public:
    Child(const std::vector<std::string>& argv, const std::string& dir, int in, int out, int err)
    {
        std::vector<char*> args;
        for(const auto& a : argv)
        {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        _pid = fork();
        if(_pid == 0)
        {
            const int given[] = {in, out, err};
            // Out of the way of 0-2 first, so that a dup2 below takes no descriptor still needed.
            int moved[3];
            for(int i = 0; i < 3; ++i)
            {
                moved[i] = given[i] < 0 ? -1 : fcntl(given[i], F_DUPFD, 10);
            }
            for(int i = 0; i < 3; ++i)
            {
                if(moved[i] < 0)
                {
                    close(i);
                }
                else
                {
                    dup2(moved[i], i);
                }
            }
            for(int fd = 3; fd < 1024; ++fd)
            {
                close(fd);
            }
            if(chdir(dir.c_str()) != 0)
            {
                _exit(127);
            }
            execv(args[0], args.data());
            _exit(127);
        }
    }

    ~Child()
    {
        if(wait(std::chrono::milliseconds(0)) < 0)
        {
            kill(_pid, SIGKILL);
            wait(bound);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return _pid; }

    // The exit status (128 + signal when killed), or -1 when still running after timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(_status < 0)
        {
            int status = 0;
            if(waitpid(_pid, &status, WNOHANG) == _pid)
            {
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            else if(std::chrono::steady_clock::now() >= deadline)
            {
                return -1;
            }
            else
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return _status;
    }

private:
    pid_t _pid = -1;
    int _status = -1;
};

// A connection that connects and then does nothing at all.
class IdleConnection
{
public:
    explicit IdleConnection(int port) :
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

    ~IdleConnection() { close(_fd); }

    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;

    int fd() const { return _fd; }

private:
    int _fd;
};

// The real server with the shipped configuration and the test's layer, and a
// caller with the shipped client configuration.
class ResilienceTest : public ::testing::Test
{
protected:
    // Starts the server with its standard streams on in, out, err.
    void startServer(const std::string& settings = "", int in = -2, int out = -2, int err = -2)
    {
        port = freePort();
        layer.write("server.cfg", "Hello.Endpoints=" + shippedEndpointOn(port) + "\n" + settings);
        const int devNull = open("/dev/null", O_RDWR);
        server.reset(new Child({serverBinary(), "--Ice.Config=" + shippedServerConfig() + "," + layer.path() + "/server.cfg"},
                               directoryOf(serverBinary()), in == -2 ? devNull : in, out == -2 ? devNull : out,
                               err == -2 ? devNull : err));
        close(devNull);
        ASSERT_TRUE(waitForPort(port, bound)) << "the server did not start";
    }

    Demo::HelloPrx caller(const std::map<std::string, std::string>& extra = {})
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->load(shippedClientConfig());
        for(const auto& p : extra)
        {
            initData.properties->setProperty(p.first, p.second);
        }
        communicators.push_back(Ice::initialize(initData));
        // Every call is bounded, so that a server that hangs fails the test.
        return Demo::HelloPrx::uncheckedCast(communicators.back()->stringToProxy("hello:" + shippedEndpointOn(port)))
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

    TempDir layer;
    int port = 0;
    std::unique_ptr<Child> server;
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
    startServer("Greeting.MaxWaiting=3\n");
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
    EXPECT_EQ(server->wait(bound), 0);
}

// A stop takes seconds, whatever the callers do.
TEST_F(ResilienceTest, AStopIsNotHeldByAnIdleConnection)
{
    startServer();
    IdleConnection idle(port);
    const Demo::HelloPrx hello = caller();
    const auto waiting = hello->begin_sayHello(600000, small());
    hello->ice_ping();

    kill(server->pid(), SIGTERM);
    EXPECT_THROW(hello->end_sayHello(waiting), Demo::RequestCanceledException);
    EXPECT_EQ(server->wait(stopBound), 0);
}

TEST_F(ResilienceTest, AStopIsNotHeldByAFrozenClient)
{
    startServer();
    layer.write("client.cfg", "Hello.Proxy=hello:" + shippedEndpointOn(port) + "\n");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int devNull = open("/dev/null", O_WRONLY);
    Child client({clientBinary(), "--Ice.Config=" + shippedClientConfig() + "," + layer.path() + "/client.cfg"},
                 directoryOf(clientBinary()), input[0], devNull, devNull);
    close(input[0]);
    close(devNull);
    ASSERT_EQ(write(input[1], "d\n", 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(client.pid(), SIGSTOP);

    kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait(stopBound), 0);
    kill(client.pid(), SIGKILL);
    close(input[1]);
}

TEST_F(ResilienceTest, AStopIsNotHeldByAnOutputThatNobodyReads)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    startServer("", -2, output[1]);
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

    kill(server->pid(), SIGTERM);
    EXPECT_THROW(hello->end_sayHello(waiting), Demo::RequestCanceledException);
    EXPECT_EQ(server->wait(stopBound), 0);
    close(output[0]);
}

// Started by a launcher that closed standard streams, the programs take
// /dev/null in their place.
struct ClosedStreams
{
    const char* name;
    bool in;
    bool out;
    bool err;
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
    const int devNull = open("/dev/null", O_RDWR);
    startServer("", GetParam().in ? -1 : devNull, GetParam().out ? -1 : devNull, GetParam().err ? -1 : devNull);
    close(devNull);
    const Demo::HelloPrx hello = caller();
    hello->sayHello(0, small());
    hello->sayHello(1, small());
    // A malformed request makes the server write a warning.
    {
        IdleConnection raw(port);
        const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_GT(send(raw.fd(), garbage, sizeof(garbage), MSG_NOSIGNAL), 0);
    }
    hello->sayHello(0, small());
    kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait(bound), 0);
}

TEST_P(ClosedStreamsTest, TheClientSeesTheEndOfItsInput)
{
    startServer();
    layer.write("client.cfg", "Hello.Proxy=hello:" + shippedEndpointOn(port) + "\n");
    const int devNull = open("/dev/null", O_RDWR);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    close(input[1]);
    Child client({clientBinary(), "--Ice.Config=" + shippedClientConfig() + "," + layer.path() + "/client.cfg"},
                 directoryOf(clientBinary()), GetParam().in ? -1 : input[0], GetParam().out ? -1 : devNull,
                 GetParam().err ? -1 : devNull);
    close(input[0]);
    close(devNull);
    EXPECT_EQ(client.wait(bound), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamsTest,
                         ::testing::Values(ClosedStreams{"All", true, true, true},
                                           ClosedStreams{"OutputAndError", false, true, true},
                                           ClosedStreams{"Input", true, false, false}),
                         [](const ::testing::TestParamInfo<ClosedStreams>& info) { return info.param.name; });

// Both programs refuse a size limit that cannot carry a greeting, and start
// with one that can.
TEST_F(ResilienceTest, AProgramRefusesALimitThatCannotCarryAGreeting)
{
    startServer();
    const int serving = port;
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
        for(const std::string& program : {serverBinary(), clientBinary()})
        {
            TempDir dir;
            const int port = freePort();
            dir.write("layer.cfg", "Hello.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(port) +
                                       "\nHello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(serving) +
                                       "\nIce.MessageSizeMax=" + c.value + "\n");
            const std::string shipped = program == serverBinary() ? shippedServerConfig() : shippedClientConfig();
            Process p({program, "--Ice.Config=" + shipped + "," + dir.path() + "/layer.cfg"}, directoryOf(program));
            p.closeInput();
            if(c.starts && program == serverBinary())
            {
                // The server starts and serves.
                EXPECT_TRUE(waitForPort(port, bound)) << c.value;
                p.signal(SIGTERM);
                EXPECT_EQ(p.wait(bound), 0) << c.value;
            }
            else if(c.starts)
            {
                // The client checks its proxy and ends with its input.
                EXPECT_EQ(p.wait(bound), 0) << c.value << p.err();
            }
            else
            {
                EXPECT_EQ(p.wait(bound), 1) << program << " " << c.value;
                EXPECT_NE(p.err().find(program + ": " + c.problem + "\n"), std::string::npos) << p.err();
            }
        }
    }
}

// A listener that accepts connections and never says a word.
class SilentListener
{
public:
    SilentListener() :
        _fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if(_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(_fd, 16) != 0 ||
           getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        {
            throw std::runtime_error("cannot listen");
        }
        port = ntohs(addr.sin_port);
    }

    ~SilentListener() { close(_fd); }

    int port = 0;

private:
    int _fd;
};

TEST_F(ResilienceTest, TheClientReportsAServerThatNeverAnswers)
{
    SilentListener silent;
    layer.write("client.cfg", "Hello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(silent.port) + "\n");
    Process client({clientBinary(), "--Ice.Config=" + shippedClientConfig() + "," + layer.path() + "/client.cfg"},
                   directoryOf(clientBinary()));
    EXPECT_NE(client.wait(std::chrono::seconds(30)), -1) << "the client still waits";
    EXPECT_NE(client.err().find("ConnectTimeoutException"), std::string::npos) << client.err();
}

TEST_F(ResilienceTest, TheClientReportsAServerThatFellSilent)
{
    startServer();
    layer.write("client.cfg", "Hello.Proxy=hello:" + shippedEndpointOn(port) + "\n");
    Process client({clientBinary(), "--Ice.Config=" + shippedClientConfig() + "," + layer.path() + "/client.cfg"},
                   directoryOf(clientBinary()));
    ASSERT_TRUE(client.waitForOut("==> ", bound));
    kill(server->pid(), SIGSTOP);
    client.write("i\n");
    EXPECT_TRUE(client.waitForErr("TimeoutException", std::chrono::seconds(30))) << client.err();
    client.write("x\n");
    EXPECT_EQ(client.wait(bound), 0);
    kill(server->pid(), SIGCONT);
}

TEST_F(ResilienceTest, ADelayedGreetingLongerThanTheDeadPeerTimeIsNotCutShort)
{
    startServer();
    // Longer than the client's 10 s: the server's heartbeats keep the call.
    EXPECT_NO_THROW(caller()->ice_invocationTimeout(-1)->sayHello(12000, small()));
}

}
