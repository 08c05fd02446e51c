// What an operator relies on: --help and --version refused as any argument, the exit status of a
// failure at start-up and readiness for the service manager, each against the real programs (the
// metrics page's are with its other tests, in MetricsPageTest.cpp).

#include "support/Caller.h"
#include "support/Http.h"
#include "support/Network.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace greeting
{

namespace
{


// --help and --version are arguments like any other: in the program's
// folder it refuses what is left after the middleware's options, before it
// contacts anyone; elsewhere the missing configuration file ends it first.
// Either way nothing is written on standard output and the status is 1.
TEST(OperationsStandardOptionsTest, HelpAndVersionAreArgumentsLikeAnyOther)
{
    const struct
    {
        bool server;
        std::vector<std::string> args;
    } cases[] = {
        {true, {"--help"}},
        {true, {"--version"}},
        {false, {"--help"}},
        {false, {"--version"}},
        {true, {"foo", "--help"}},
        {true, {"--version", "foo"}},
        {true, {"-h"}},
        {true, {"-v"}},
        {true, {"--help", "--help"}},
        {false, {"foo", "--version"}},
        {false, {"--help", "foo"}},
        {false, {"-v"}},
        {false, {"-h"}},
    };
    const TempDir elsewhere; // holds no configuration file
    for(const auto& c : cases)
    {
        const std::string binary = c.server ? serverBinary() : clientBinary();
        std::vector<std::string> command = {binary};
        command.insert(command.end(), c.args.begin(), c.args.end());
        for(const std::string& folder : {directoryOf(binary), elsewhere.path()})
        {
            SCOPED_TRACE(binary + " " + c.args[0] + " in " + folder);
            Process program(command, folder);
            ASSERT_EQ(program.wait(waitBound), 1);
            EXPECT_EQ(program.out(), "");
            if(folder != elsewhere.path())
            {
                EXPECT_EQ(program.err(), binary + ": too many arguments\n");
            }
            else
            {
                EXPECT_NE(program.err().find("::Ice::FileException"), std::string::npos) << program.err();
            }
        }
    }
}

// Every failure at start-up, a configuration error included, ends the
// program with 1 and a message that names what is wrong. Where the
// middleware's exception ends run (or the frame cannot read a file), the
// frame's report comes first, as the middleware prints it, and the line in
// the program's own words is the last.
TEST(OperationsConfigurationErrorTest, EndsWithStatusOneAndNamesTheCause)
{
    const TempDir elsewhere;
    const struct
    {
        const char* what;
        bool server;
        bool inEmptyFolder;
        std::vector<std::string> args;
        const char* setting; // one setting on top, if any
        const char* value;
        const char* named;
        const char* reported; // the exception of the frame's report; nullptr: the program's own line alone
    } cases[] = {
        {"the server without its file", true, true, {}, nullptr, nullptr, "cannot read config.server in ",
         "::Ice::FileException"},
        {"the client without its file", false, true, {}, nullptr, nullptr, "cannot read config.client in ",
         "::Ice::FileException"},
        {"a layer that is not there", true, false, {"--Ice.Config=config.server,/nonexistent/layer.cfg"}, nullptr,
         nullptr, "cannot read /nonexistent/layer.cfg", "::Ice::FileException"},
        {"a proxy that cannot be parsed", false, false, {}, "Hello.Proxy", "hello:tcp -h 127.0.0.1 -p x",
         "an endpoint cannot be parsed", "::Ice::EndpointParseException"},
        {"a proxy whose identity cannot be parsed", false, false, {}, "Hello.Proxy", "\"hello",
         "a proxy cannot be parsed", "::Ice::ProxyParseException"},
        {"a waiting bound that is no number", true, false, {}, "Greeting.MaxWaiting", "abc",
         "Greeting.MaxWaiting=abc is not a whole number", nullptr},
        {"an answer bound that is no number", false, false, {}, "Greeting.AnswerTimeout", "abc",
         "Greeting.AnswerTimeout=abc is not a whole number of milliseconds", nullptr},
        {"an answer bound beyond an int", false, false, {}, "Greeting.AnswerTimeout", "2147483648",
         "Greeting.AnswerTimeout=2147483648 is out of range (-2147483648 to 2147483647)", nullptr},
        {"a metrics address without a port", true, false, {}, "Greeting.Metrics", "127.0.0.1",
         "Greeting.Metrics=127.0.0.1 is not HOST:PORT", nullptr},
        {"a metrics port out of range", true, false, {}, "Greeting.Metrics", "127.0.0.1:70000",
         "Greeting.Metrics=127.0.0.1:70000 is not HOST:PORT", nullptr},
        {"a TLS endpoint without the TLS plugin", true, false, {}, "Hello.Endpoints", "ssl -h 127.0.0.1 -p 0",
         "the TLS plugin is not loaded", "::Ice::EndpointParseException"},
        {"a TLS proxy without the TLS plugin", false, false, {}, "Hello.Proxy", "hello:ssl -h 127.0.0.1 -p 1",
         "the TLS plugin is not loaded", "::Ice::EndpointParseException"},
        {"an endpoint that cannot be parsed", true, false, {}, "Hello.Endpoints", "tcp -h 127.0.0.1 -p notaport",
         "an endpoint cannot be parsed", "::Ice::EndpointParseException"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Layers layers;
        if(c.setting)
        {
            layers.set(c.setting, c.value);
        }
        std::unique_ptr<Process> process;
        std::unique_ptr<Program> program;
        int status;
        std::string err;
        if(c.inEmptyFolder)
        {
            process.reset(new Process({c.server ? serverBinary() : clientBinary()}, elsewhere.path()));
            status = process->wait(waitBound);
            err = process->err();
        }
        else
        {
            if(c.server)
            {
                program.reset(new ServerProgram(layers, c.args));
            }
            else
            {
                program.reset(new ClientProgram(layers, c.args));
            }
            status = program->wait(waitBound);
            err = program->err();
        }
        const std::string binary = c.server ? serverBinary() : clientBinary();
        EXPECT_EQ(status, 1) << err;
        ASSERT_FALSE(err.empty());
        const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
        // The line of words: "program: ..." (the program named as invoked).
        EXPECT_EQ(last.rfind(binary + ": ", 0), 0u) << err;
        EXPECT_NE(last.find(c.named), std::string::npos) << err;
        if(c.reported)
        {
            EXPECT_EQ(err.rfind("!! ", 0), 0u) << err;
            EXPECT_NE(err.find(": error: "), std::string::npos) << err;
            EXPECT_LT(err.find(c.reported), err.size() - last.size()) << err;
        }
        else
        {
            EXPECT_EQ(err, last) << err;
        }
    }
}

TEST(OperationsConfigurationErrorTest, UnderTheJournalTheMessageCarriesTheErrorPriority)
{
    // Standard error is a file that JOURNAL_STREAM names, as systemd names
    // the journal's stream; anywhere else the message has no prefix.
    const TempDir dir;
    const std::string err = dir.path() + "/err";
    const std::string run = "touch " + err + " && JOURNAL_STREAM=$(stat -c %d:%i " + err + ") " + serverBinary() +
                            " 2>>" + err + "; echo $? >" + dir.path() + "/status";
    Process shell({"/bin/sh", "-c", run}, dir.path());
    ASSERT_EQ(shell.wait(waitBound), 0);
    EXPECT_EQ(readFile(dir.path() + "/status"), "1\n");
    // The frame's report, then the server's own line.
    EXPECT_NE(readFile(err).find("\n<3>" + serverBinary() + ": cannot read config.server in "), std::string::npos)
        << readFile(err);
}

TEST(OperationsFatalErrorTest, GoesToTheConfiguredLog)
{
    // An endpoint in use fails the start; the report goes where the
    // middleware's log is configured to go (under the unit, the journal).
    const int busy = listenOnLoopback();
    const TempDir dir;
    const std::string log = dir.path() + "/server.log";
    ServerProgram server(Layers().port(localPort(busy)).set("Ice.LogFile", log));
    const int status = server.wait(waitBound);
    close(busy);
    EXPECT_EQ(status, 1);
    // The console has the one line of words alone, which names the endpoint.
    EXPECT_EQ(server.err().find("SocketException"), std::string::npos) << server.err();
    EXPECT_NE(server.err().find("Hello.Endpoints="), std::string::npos) << server.err();
    const std::string logged = readFile(log);
    EXPECT_NE(logged.find("error: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("SocketException"), std::string::npos) << logged;
}

// A unix datagram socket in a folder of the test's own, standing in for the
// service manager's NOTIFY_SOCKET. The programs started while it exists find
// it in their environment.
class NotifySocket
{
public:
    NotifySocket() :
        _path(_dir.path() + "/notify"),
        _fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        _path.copy(address.sun_path, sizeof address.sun_path - 1);
        if(_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            throw std::runtime_error("cannot bind " + _path);
        }
        setenv("NOTIFY_SOCKET", _path.c_str(), 1);
    }

    ~NotifySocket()
    {
        unsetenv("NOTIFY_SOCKET");
        close(_fd);
    }

    // The next message within the timeout, or an empty string.
    std::string next(std::chrono::milliseconds timeout)
    {
        pollfd p = {_fd, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        {
            return std::string();
        }
        char buffer[4096];
        const ssize_t n = recv(_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Messages until one holds text; false when none does within the timeout.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout, std::string* message = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < deadline)
        {
            const std::string m = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            _seen.push_back(m);
            if(m.find(text) != std::string::npos)
            {
                if(message)
                {
                    *message = m;
                }
                return true;
            }
        }
        return false;
    }

    const std::vector<std::string>& seen() const { return _seen; }

private:
    const TempDir _dir;
    std::string _path;
    const int _fd;
    std::vector<std::string> _seen;
};

std::string
joined(const std::vector<std::string>& messages)
{
    std::string all;
    for(const std::string& m : messages)
    {
        all += "[" + m + "]";
    }
    return all;
}

TEST(OperationsReadinessTest, ReadyWhenServingThenWaitingCountsThenStopping)
{
    NotifySocket notify;
    ServerProgram server;

    std::string ready;
    ASSERT_TRUE(notify.waitFor("READY=1", waitBound, &ready)) << joined(notify.seen()) << server.err();
    EXPECT_EQ(ready, "READY=1\nMAINPID=" + std::to_string(server.pid()) + "\nSTATUS=serving; 0 greetings wait");
    // Ready means serving: the adapter takes connections already.
    EXPECT_TRUE(waitForPort(server.port(), std::chrono::milliseconds(0)));

    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const auto waiting = startWaitingGreetings(helloProxy(communicator), 3);
    EXPECT_TRUE(notify.waitFor("STATUS=serving; 3 greetings wait", waitBound)) << joined(notify.seen());

    server.signal(SIGTERM);
    EXPECT_TRUE(notify.waitFor("STOPPING=1", waitBound)) << joined(notify.seen());
    EXPECT_EQ(server.wait(waitBound), 0);
    communicator->destroy();
}

TEST(OperationsReadinessTest, NothingIsSentWithoutNotifySocket)
{
    // The server runs as always; the assertion is that it starts and stops
    // in order without the variable (sd_notify does nothing then).
    unsetenv("NOTIFY_SOCKET");
    ServerProgram server;
    server.waitUntilReady(waitBound);
    EXPECT_EQ(server.stop(waitBound), 0);
    EXPECT_EQ(server.err(), "");
}

}

}
