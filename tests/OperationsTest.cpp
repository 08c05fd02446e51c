// What an operator relies on: --help and --version refused as any argument, the exit status of a
// failure at start-up, readiness for the service manager, and the metrics
// page, each against the real programs.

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
TEST(StandardOptionsTest, HelpAndVersionAreArgumentsLikeAnyOther)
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
            EXPECT_EQ(program.wait(waitBound), 1);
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
TEST(ConfigurationErrorTest, EndsWithStatusOneAndNamesTheCause)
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
         "Greeting.AnswerTimeout=2147483648 is not a whole number of milliseconds", nullptr},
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

TEST(ConfigurationErrorTest, UnderTheJournalTheMessageCarriesTheErrorPriority)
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

TEST(FatalErrorTest, GoesToTheConfiguredLog)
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
    EXPECT_EQ(server.err(), "");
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

TEST(ReadinessTest, ReadyWhenServingThenWaitingCountsThenStopping)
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

TEST(ReadinessTest, NothingIsSentWithoutNotifySocket)
{
    // The server runs as always; the assertion is that it starts and stops
    // in order without the variable (sd_notify does nothing then).
    unsetenv("NOTIFY_SOCKET");
    ServerProgram server;
    server.waitUntilReady(waitBound);
    EXPECT_EQ(server.stop(waitBound), 0);
    EXPECT_EQ(server.err(), "");
}

// The figures of a metrics page: each sample line's value by its name and labels.
std::map<std::string, double>
samples(const std::string& page)
{
    std::map<std::string, double> values;
    std::istringstream in(page);
    std::string line;
    while(std::getline(in, line))
    {
        if(line.empty() || line[0] == '#')
        {
            continue;
        }
        const std::string::size_type space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

// Runs promtool on a page, when it is installed: it must have nothing to say.
void
expectPromtoolAccepts(const std::string& page)
{
    if(std::system("command -v promtool >/dev/null 2>&1") != 0)
    {
        std::cout << "note: promtool is not installed; the format is not checked by it" << std::endl;
        return;
    }
    const TempDir dir;
    const std::string file = dir.write("page", page);
    Process promtool({"/bin/sh", "-c", "promtool check metrics < " + file}, dir.path());
    EXPECT_EQ(promtool.wait(waitBound), 0) << promtool.out() << promtool.err();
    EXPECT_EQ(promtool.out() + promtool.err(), "") << page;
}

class MetricsTest : public ::testing::Test
{
protected:
    MetricsTest() :
        metricsPort(freePort()),
        running(Layers()
                    .set("Greeting.Metrics", "127.0.0.1:" + std::to_string(metricsPort))
                    .set("Greeting.MaxWaiting", "3"))
    {
    }

    std::string scrape()
    {
        const HttpResponse response = httpRequest(metricsPort, "GET", "/metrics");
        EXPECT_EQ(response.status, 200) << response.headers;
        EXPECT_NE(response.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
            << response.headers;
        return response.body;
    }

    const int metricsPort;
    RunningServer running;
};

TEST_F(MetricsTest, FiguresMatchTheGreetingsMade)
{
    const Ice::ByteSeq none;
    const auto empty = std::make_pair(none.data(), none.data());
    running.hello->sayHello(0, empty);
    running.hello->sayHello(200, empty); // waits 200 ms, then answered
    // Three wait (the queue's bound), two more are refused; and one more
    // immediate greeting behind them.
    const auto waiting = startWaitingGreetings(running.hello, 5);
    for(std::size_t i = 3; i < waiting.size(); ++i)
    {
        EXPECT_THROW(running.hello->end_sayHello(waiting[i]), Demo::RequestCanceledException);
    }

    // The middleware ends its count of a dispatch just after the answer has
    // left: the page may lag the answers the test has received by a moment.
    std::string page;
    std::map<std::string, double> s;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = scrape();
            s = samples(page);
            return s["ice_dispatch_current{operation=\"sayHello\"}"] == 3 &&
                   s["ice_dispatch_user_exceptions_total{operation=\"sayHello\"}"] == 2;
        },
        waitBound, std::chrono::milliseconds(50)))
        << page;
    EXPECT_EQ(s["greeting_waiting"], 3) << page;
    EXPECT_EQ(s["greeting_answered_total{kind=\"immediate\"}"], 2) << page;
    EXPECT_EQ(s["greeting_answered_total{kind=\"belated\"}"], 1) << page;
    EXPECT_EQ(s["greeting_refused_total"], 2) << page;
    EXPECT_EQ(s["greeting_cancelled_total{reason=\"stop\"}"], 0) << page;
    EXPECT_EQ(s["greeting_failed_total"], 0) << page;
    // Answered: 2 immediate, 1 belated, 2 refused; the 3 waiting are not yet.
    EXPECT_EQ(s["greeting_duration_seconds_count"], 5) << page;
    EXPECT_EQ(s["greeting_duration_seconds_bucket{le=\"+Inf\"}"], 5) << page;
    // The belated one took its 200 ms at least.
    EXPECT_LE(s["greeting_duration_seconds_bucket{le=\"0.1\"}"], 4) << page;
    EXPECT_GE(s["greeting_duration_seconds_sum"], 0.2) << page;
    double previous = 0;
    for(const char* le : {"0.001", "0.01", "0.1", "0.5", "1", "2.5", "5", "5.5", "10", "30", "60", "300", "+Inf"})
    {
        const double bucket = s["greeting_duration_seconds_bucket{le=\"" + std::string(le) + "\"}"];
        EXPECT_GE(bucket, previous) << le;
        previous = bucket;
    }

    // The middleware's own figures agree: 8 greetings dispatched, 3 still
    // in progress, 2 answered with the user exception.
    EXPECT_EQ(s["ice_dispatch_total{operation=\"sayHello\"}"], 8) << page;
    EXPECT_EQ(s["ice_dispatch_current{operation=\"sayHello\"}"], 3) << page;
    EXPECT_EQ(s["ice_dispatch_user_exceptions_total{operation=\"sayHello\"}"], 2) << page;
    EXPECT_EQ(s["ice_connections_current{adapter=\"Hello\"}"], 1) << page;

    // Refusals are reported on standard error with their count, the same
    // count as the page's.
    running.server.signal(SIGTERM);
    for(std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_THROW(running.hello->end_sayHello(waiting[i]), Demo::RequestCanceledException);
    }
    EXPECT_EQ(running.server.wait(waitBound), 0);
    const std::string err = running.server.err();
    // At most one report a second: the first refusal is said at once, the
    // second a second later or at the stop.
    const std::string refusal = serverBinary() + ": refused ";
    const std::size_t first = err.find(refusal);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find("because 3 greetings waited already (Greeting.MaxWaiting)", first), std::string::npos) << err;
    EXPECT_NE(err.find("; 2 since the start\n"), std::string::npos) << err;
    // The stop's cancellations are its normal course: on a console, no word of them.
    EXPECT_EQ(loggedWarnings(err), std::vector<std::string>()) << err;
}

// A refused compressed request is on the page as often as the console's
// warning says, from the one count.
TEST_F(MetricsTest, RefusedRequestsAreOnThePageAsTheConsoleSaysThem)
{
    // The middleware compresses only what is large enough to gain from it.
    const Ice::ByteSeq payload(100000);
    const auto bytes = std::make_pair(payload.data(), payload.data() + payload.size());
    EXPECT_THROW(running.hello->ice_compress(true)->ice_connectionId("z")->sayHello(0, bytes), Ice::LocalException);
    running.hello->sayHello(0, bytes);
    const std::string line = serverBinary() + ": refused 1 compressed request";
    EXPECT_TRUE(running.server.waitForErr(line)) << running.server.err();
    const std::map<std::string, double> s = samples(scrape());

    EXPECT_EQ(running.server.stop(), 0);
    const std::string err = running.server.err();
    // The count since the start in the console's last line about them.
    const std::string::size_type last = err.rfind("compressed request");
    const std::string::size_type since = err.find(" since the start\n", last);
    ASSERT_NE(since, std::string::npos) << err;
    const std::string::size_type number = err.rfind("; ", since) + 2;
    EXPECT_EQ(std::stod(err.substr(number, since - number)), s.at("greeting_requests_refused_total{reason=\"compressed\"}"))
        << err;
    EXPECT_GE(s.at("greeting_requests_refused_total{reason=\"compressed\"}"), 1);
    EXPECT_EQ(s.at("greeting_requests_refused_total{reason=\"origin\"}"), 0);
    EXPECT_EQ(s.at("greeting_refused_total"), 0);
}

TEST_F(MetricsTest, ThePageIsInPrometheusFormat)
{
    running.hello->sayHello(0, std::make_pair(static_cast<const Ice::Byte*>(nullptr),
                                              static_cast<const Ice::Byte*>(nullptr)));
    const std::string page = scrape();
    // Every family has its HELP and TYPE, and the waiting gauge is there.
    EXPECT_NE(page.find("# TYPE greeting_waiting gauge\n"), std::string::npos) << page;
    EXPECT_NE(page.find("# TYPE greeting_duration_seconds histogram\n"), std::string::npos) << page;
    EXPECT_EQ(occurrences(page, "# HELP "), occurrences(page, "# TYPE ")) << page;

    expectPromtoolAccepts(page);
}

TEST_F(MetricsTest, OperationsOfStrangersDoNotReachThePage)
{
    // A caller may name any operation; the server answers that it does not
    // exist, and the page must stay readable and bounded.
    RawConnection connection(running.server.port());
    wire::Bytes reply(wire::headerSize);
    ASSERT_TRUE(receiveAll(connection.fd(), reply.data(), reply.size())); // the server's validation
    const std::string strange = "say\"Hello\"\n\xff\xfe{le=\"1\"}";
    connection.send(wire::request(strange, {}));
    ASSERT_TRUE(receiveAll(connection.fd(), reply.data(), wire::headerSize));
    reply.resize(static_cast<std::size_t>(wire::messageSize(reply.data())));
    ASSERT_TRUE(receiveAll(connection.fd(), reply.data() + wire::headerSize, reply.size() - wire::headerSize));
    EXPECT_FALSE(wire::replySucceeded(reply));
    running.hello->ice_ping();

    const std::string page = scrape();
    EXPECT_EQ(page.find("say\\\"Hello"), std::string::npos) << page;
    EXPECT_EQ(page.find('\xff'), std::string::npos) << page;
    EXPECT_NE(page.find("ice_dispatch_total{operation=\"ice_ping\"} 1\n"), std::string::npos) << page;
    expectPromtoolAccepts(page);
}

TEST_F(MetricsTest, OnlyGetOfTheMetricsPath)
{
    const struct
    {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/metrics", 200},
        {"HEAD", "/metrics", 200},
        {"GET", "/", 404},
        {"GET", "/metrics/../etc/passwd", 404},
        {"POST", "/metrics", 405},
        {"DELETE", "/metrics", 405},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(httpRequest(metricsPort, c.method, c.path).status, c.status);
    }
    // The greetings go on.
    EXPECT_NO_THROW(running.hello->ice_ping());
}


// Connections that trickle their request in (a header byte every 3 s) or
// say nothing do not keep the scraper out: there is room beside them, and
// each is closed once it has been silent a moment.
TEST_F(MetricsTest, SlowConnectionsDoNotLockTheScraperOut)
{
    const std::string start = "GET /metrics HTTP/1.1\r\nHost: x";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for(int i = 0; i < 64; ++i)
    {
        slow.emplace_back(new RawConnection(metricsPort));
        if(i % 2 == 0)
        {
            slow.back()->send(std::vector<unsigned char>(start.begin(), start.begin() + 1 + i % start.size()));
        }
    }
    scrape();
    // A byte each 3 s on every connection still open, until the server has
    // closed them all; the scraper is served meanwhile.
    std::vector<bool> closed(slow.size(), false);
    auto nextByte = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    EXPECT_TRUE(waitUntil(
        [&] {
            const bool byteDue = std::chrono::steady_clock::now() >= nextByte;
            for(std::size_t i = 0; i < slow.size(); ++i)
            {
                char c;
                pollfd p = {slow[i]->fd(), POLLIN, 0};
                closed[i] = closed[i] || (poll(&p, 1, 0) == 1 && recv(slow[i]->fd(), &c, 1, 0) <= 0);
                if(!closed[i] && byteDue)
                {
                    slow[i]->send({'x'});
                }
            }
            if(byteDue)
            {
                nextByte += std::chrono::seconds(3);
            }
            return std::count(closed.begin(), closed.end(), false) == 0;
        },
        waitBound, std::chrono::milliseconds(100)))
        << std::count(closed.begin(), closed.end(), false) << " of the slow connections are still open";
    scrape();
}

// Connections to a port that each send one byte of a request's headers a
// second and never finish it, as close to the page's 2 s silence bound as a
// slow caller may keep; one that the page closes is opened again at once, so
// that there are always as many. On a thread of their own until destroyed.
class Tricklers final
{
public:
    Tricklers(int port, std::size_t count) : _port(port), _stop(false), _thread([this, count] { run(count); }) {}

    ~Tricklers()
    {
        _stop = true;
        _thread.join();
    }

    Tricklers(const Tricklers&) = delete;
    Tricklers& operator=(const Tricklers&) = delete;

private:
    // Connects without waiting: a listener whose queue is full must not hold
    // this thread (nor its destructor).
    int open() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(_port);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void run(std::size_t count)
    {
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<pollfd> connections(count);
        std::vector<std::size_t> sent(count, 0);
        for(pollfd& p : connections)
        {
            p = {open(), POLLIN, 0};
        }
        auto nextByte = std::chrono::steady_clock::now();
        while(!_stop)
        {
            if(std::chrono::steady_clock::now() >= nextByte)
            {
                for(std::size_t i = 0; i < count; ++i)
                {
                    const char c = sent[i] < start.size() ? start[sent[i]] : 'a';
                    sent[i] += ::send(connections[i].fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 ? 1 : 0;
                }
                nextByte += std::chrono::seconds(1);
            }
            if(poll(connections.data(), connections.size(), 50) <= 0)
            {
                continue;
            }
            for(std::size_t i = 0; i < count; ++i)
            {
                char c;
                if(connections[i].revents != 0 && recv(connections[i].fd, &c, 1, MSG_DONTWAIT) <= 0 &&
                   errno != EAGAIN)
                {
                    close(connections[i].fd);
                    connections[i].fd = open();
                    sent[i] = 0;
                }
            }
        }
        for(const pollfd& p : connections)
        {
            close(p.fd);
        }
    }

    const int _port;
    std::atomic<bool> _stop;
    std::thread _thread;
};

// Slow connections that hold every slot of the page, and more of them than it
// has, do not keep the scraper out: the oldest one not being answered gives
// its slot up to a newcomer.
TEST_F(MetricsTest, ScrapesAreAnsweredWhileTricklersHoldEverySlot)
{
    for(const std::size_t count : {256u, 600u})
    {
        SCOPED_TRACE(std::to_string(count) + " connections");
        const Tricklers tricklers(metricsPort, count);
        // Each has sent its first bytes and holds its slot.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        int answered = 0;
        std::chrono::steady_clock::duration slowest{};
        for(int i = 0; i < 10; ++i)
        {
            const auto begun = std::chrono::steady_clock::now();
            answered += httpRequest(metricsPort, "GET", "/metrics").status == 200 ? 1 : 0;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_GE(answered, 9);
        std::cout << "note: " << count << " slow connections: " << answered << " of 10 scrapes answered, the slowest in "
                  << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() / 1000.0 << " ms"
                  << std::endl;
    }
    EXPECT_NO_THROW(running.hello->ice_ping());
}

// The page has no access control: on an address beyond loopback the server
// says so as it starts, and serves. (That address is bound inside a network
// of the test's own, which only the loopback interface reaches.)
TEST(MetricsWarningTest, BeyondLoopbackTheServerWarns)
{
    if(std::system("unshare -n ip link set lo up 2>/dev/null") != 0)
    {
        GTEST_SKIP() << "no network namespace of the test's own can be made here (unshare -n, ip)";
    }
    const int port = freePort();
    const struct
    {
        std::string address;
        bool warns;
    } cases[] = {
        {"0.0.0.0:" + std::to_string(port), true},
        {"[::]:" + std::to_string(port), true},
        {"127.0.0.1:" + std::to_string(port), false},
        {"localhost:" + std::to_string(port), false},
    };
    const TempDir dir;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        const std::string layer = dir.write("layer", "Greeting.Metrics=" + c.address + "\n");
        // Each step execs the next: the server keeps the process and takes the signal.
        Process server({"/bin/sh", "-c",
                        "exec unshare -n /bin/sh -c 'ip link set lo up && exec \"$0\" "
                        "--Ice.Config=config.server,\"$1\" --Ice.PrintAdapterReady=1' \"$0\" \"$1\"",
                        serverBinary(), layer},
                       directoryOf(serverBinary()));
        EXPECT_TRUE(waitUntil([&] { return server.out().find("Hello ready\n") != std::string::npos; }, waitBound))
            << server.err();
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(waitBound), 0);
        const std::string warning = serverBinary() + ": warning: Greeting.Metrics=" + c.address +
                                    " listens beyond loopback, and the page has no access control: whoever reaches "
                                    "that address reads it\n";
        EXPECT_EQ(server.err(), c.warns ? warning : std::string());
    }
}

}

}
