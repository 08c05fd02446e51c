// The metrics page: its pieces (the figures kept per outcome and reason, the
// text format they are written in, the scrapers' slots), and the page of the
// real server against the greetings made.

#include "Console.h"
#include "GreetingStats.h"
#include "PrometheusText.h"
#include "Reasons.h"
#include "Refusals.h"
#include "ScrapeSlots.h"
#include "WorkQueue.h"
#include "support/CapturedOutput.h"
#include "support/Caller.h"
#include "support/Http.h"
#include "support/Network.h"
#include "support/QueueFakes.h"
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
#include <unistd.h>

namespace greeting
{

namespace
{

using Outcome = GreetingStats::Outcome;

TEST(MetricsPageStatsTest, ABucketHoldsTheTimesUpToItsBoundInclusive)
{
    const struct
    {
        std::chrono::microseconds took;
        std::size_t firstBucket; // the first bucket that counts it
    } cases[] = {
        {std::chrono::microseconds(0), 0},
        {std::chrono::microseconds(1000), 0},  // exactly 0.001 s: le="0.001"
        {std::chrono::microseconds(1001), 1},
        {std::chrono::seconds(5), 6},          // a delayed greeting's 5 s: le="5"
        {std::chrono::microseconds(5000001), 7},
        {std::chrono::seconds(301), GreetingStats::bucketLimits.size()}, // +Inf only
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.took.count());
        const GreetingStatsPtr stats = new GreetingStats;
        stats->answered(false, c.took);
        const GreetingStats::Snapshot s = stats->snapshot();
        for(std::size_t i = 0; i < s.buckets.size(); ++i)
        {
            EXPECT_EQ(s.buckets[i], i >= c.firstBucket ? 1u : 0u) << "bucket " << i;
        }
        EXPECT_DOUBLE_EQ(s.secondsSum, std::chrono::duration<double>(c.took).count());
    }
}

TEST(MetricsPageStatsTest, WaitingCountsOnlyDelayedGreetingsUntilAnswered)
{
    const GreetingStatsPtr stats = new GreetingStats;
    for(int i = 0; i < 6; ++i)
    {
        stats->waitingBegins();
    }
    stats->answered(false, std::chrono::microseconds(1));
    EXPECT_EQ(stats->waiting(), 6);
    stats->canceled(Reason::QueueFull, std::chrono::microseconds(1));
    stats->canceled(Reason::ShareFull, std::chrono::microseconds(1));
    stats->canceled(Reason::Stop, std::chrono::seconds(1));
    stats->canceled(Reason::CallerGone, std::chrono::seconds(1));
    stats->answered(true, std::chrono::seconds(5));
    EXPECT_EQ(stats->waiting(), 1);
    stats->failed(true, std::chrono::microseconds(1));
    EXPECT_EQ(stats->waiting(), 0);
    // Each fact on its own count, each once.
    for(const Outcome outcome : {Outcome::Immediate, Outcome::Belated, Outcome::Failed})
    {
        EXPECT_EQ(stats->count(outcome), 1u) << static_cast<int>(outcome);
    }
    for(const Reason reason : {Reason::QueueFull, Reason::ShareFull, Reason::Stop, Reason::CallerGone})
    {
        EXPECT_EQ(stats->count(reason), 1u) << static_cast<int>(reason);
    }
    EXPECT_EQ(stats->refusedGreetings(), 2u);
    EXPECT_EQ(stats->snapshot().buckets.back(), 7u);
}

// The race where the queue cancels for a caller gone while add() runs (see
// the queue's tests), counted through the server's figures: the greeting is on the caller-gone count,
// and on no refusal count.
TEST(MetricsPageStatsTest, ACallerGoneDuringAddIsNotCountedAsRefused)
{
    Recorder recorder;
    CapturedOutput out;
    CapturedOutput err;
    const ConsolePtr console = new Console("server", out.fd(), err.fd());
    const RefusalsPtr refusals = new Refusals(console, "server", {{"Greeting.MaxWaiting", 10}, {"Greeting.MaxWaitingPerConnection", 5}});
    const GreetingStatsPtr stats = new GreetingStats(refusals);
    const WorkQueuePtr queue = new WorkQueue(console, stats, QueueLimits{10, 5, true});
    queue->start();
    stats->waitingBegins();
    queue->add(new FakeCallback(recorder, 1), 60000, new FakeConnection(true));
    EXPECT_EQ(outcomes(recorder.answers()), std::vector<std::string>{"1 canceled"});
    queue->destroy();
    queue->getThreadControl().join();
    refusals->flush();

    EXPECT_EQ(stats->count(Reason::CallerGone), 1u);
    EXPECT_EQ(stats->refusedGreetings(), 0u);
    EXPECT_EQ(stats->count(Reason::Stop), 0u);
    EXPECT_EQ(stats->waiting(), 0);
    EXPECT_EQ(err.str(), "");
}

// server/README.md's table of the page names each family of reasons with
// the labels of its rows, in their order (a family without labels alone).
TEST(MetricsPageReasonsTest, TheReadmesTableNamesEachFamilysLabels)
{
    const std::string readme = readFile(std::string(SOURCE_DIR) + "/server/README.md");
    for(const FamilyRow& family : familyRows)
    {
        std::string name = std::string("| `") + family.name;
        if(family.labelled)
        {
            const char* separator = "{reason=";
            for(const ReasonRow& row : reasonRows)
            {
                if(std::string(rowOf(row.family).name) == family.name)
                {
                    name += std::string(separator) + "\"" + row.label + "\"";
                    separator = "\\|";
                }
            }
            name += "}";
        }
        EXPECT_NE(readme.find("\n" + name + "` |"), std::string::npos) << name;
    }
}

TEST(MetricsPageTextTest, LabelValuesAndHelpAreEscaped)
{
    const struct
    {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"sayHello", "sayHello"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"", ""},
    };
    for(const auto& c : cases)
    {
        PrometheusText one;
        one.family("x", "gauge", "h");
        one.sample("x", 1, {{"v", c.value}});
        EXPECT_EQ(one.text(), "# HELP x h\n# TYPE x gauge\nx{v=\"" + std::string(c.escaped) + "\"} 1\n") << c.value;
    }

    PrometheusText page;
    page.family("x_total", "counter", "one \\ two\nthree");
    page.sample("x_total", 3, {{"a", "1"}, {"b", "\""}});
    page.sample("x_total", 0.25);
    page.sample("x_total", 123456789012345);
    EXPECT_EQ(page.text(), "# HELP x_total one \\\\ two\\nthree\n"
                           "# TYPE x_total counter\n"
                           "x_total{a=\"1\",b=\"\\\"\"} 3\n"
                           "x_total 0.25\n"
                           "x_total 123456789012345\n");
}

// A histogram's buckets are cumulative, end in +Inf, and its count is that of
// +Inf; a sample outside its family or a type the page does not write is a
// fault of the caller's.
TEST(MetricsPageTextTest, AHistogramAndMisuse)
{
    PrometheusText page;
    page.histogram("t_seconds", "Times.", {0.001, 2.5, 300}, {1, 4, 4, 6}, 12.5);
    EXPECT_EQ(page.text(), "# HELP t_seconds Times.\n"
                           "# TYPE t_seconds histogram\n"
                           "t_seconds_count 6\n"
                           "t_seconds_sum 12.5\n"
                           "t_seconds_bucket{le=\"0.001\"} 1\n"
                           "t_seconds_bucket{le=\"2.5\"} 4\n"
                           "t_seconds_bucket{le=\"300\"} 4\n"
                           "t_seconds_bucket{le=\"+Inf\"} 6\n");
    EXPECT_THROW(page.histogram("u", "h", {1}, {1}, 0), std::logic_error);
    EXPECT_THROW(page.sample("t_seconds", 1), std::logic_error);
    EXPECT_THROW(page.family("s", "summary", "h"), std::invalid_argument);
    page.family("g", "gauge", "h");
    EXPECT_THROW(page.sample("other", 1), std::logic_error);
}

// Who gives up a slot when all are taken: the connection not being answered
// that has sent least for each second it has held its slot (a young one's
// bytes counted over a second at least), the oldest among equals, the newest
// only when no older one can, never one given up already, the newcomer
// itself when every other is being answered;
// a slot comes back when its connection closes.
TEST(MetricsPageSlotsTest, TheSlowestUnansweredGivesWayToANewcomer)
{
    std::map<int, std::uint64_t> sent;
    const auto received = [&sent](int fd) { return sent[fd]; };
    const ScrapeSlots::Clock::time_point t0;
    const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    int giveUp = 0;

    ScrapeSlots slots(3, 0, received);
    ScrapeSlots::Connection* oldSlow = slots.opened(10, at(0), giveUp); // 12 bytes in 10 s
    EXPECT_EQ(giveUp, -1);
    slots.opened(11, at(9000), giveUp);                                 // 5 bytes in 1 s
    ScrapeSlots::Connection* justIn = slots.opened(12, at(9900), giveUp); // 1 byte in 100 ms
    EXPECT_EQ(giveUp, -1);
    EXPECT_EQ(slots.held(), 3u);
    sent = {{10, 12}, {11, 5}, {12, 1}};
    slots.opened(13, at(10000), giveUp);
    EXPECT_EQ(giveUp, 12) << "a byte just sent counts as a byte a second, less than 12 in 10 s";
    sent[13] = 40; // a scraper's first piece
    slots.opened(14, at(10000), giveUp);
    EXPECT_EQ(giveUp, 10) << "12 bytes in 10 s: less than 5 in 1 s, although more bytes";
    EXPECT_EQ(slots.held(), 3u);

    // Given up once: its close gives back no slot, it was freed as it was
    // given up; the next is the slowest of the others.
    slots.closed(oldSlow);
    slots.closed(justIn);
    EXPECT_EQ(slots.held(), 3u);
    sent[14] = 40;
    slots.opened(15, at(10000), giveUp);
    EXPECT_EQ(giveUp, 11);

    // Being answered shields a connection however little it sent; among
    // equals the oldest goes.
    ScrapeSlots equal(2, 0, received);
    sent = {{20, 0}, {21, 3}, {22, 3}, {23, 0}};
    ScrapeSlots::Connection* answered = equal.opened(20, at(0), giveUp);
    ScrapeSlots::answering(answered, true);
    equal.opened(21, at(0), giveUp);
    equal.opened(22, at(0), giveUp);
    EXPECT_EQ(giveUp, 21) << "20 is being answered; 21 and 22 are equals";
    ScrapeSlots::answering(answered, false);
    equal.opened(23, at(0), giveUp);
    EXPECT_EQ(giveUp, 20) << "its answer is out: it has sent nothing";

    // The newest connections may not have sent their request yet: they go
    // only when no older one can, the oldest of them first.
    ScrapeSlots young(3, 2, received);
    sent = {{50, 50}, {51, 0}, {52, 0}};
    young.opened(50, at(0), giveUp);
    young.opened(51, at(1), giveUp);
    young.opened(52, at(2), giveUp);
    young.opened(53, at(3), giveUp);
    EXPECT_EQ(giveUp, 50) << "the one connection older than the newest two, though it sent most";
    ScrapeSlots allYoung(2, 2, received);
    allYoung.opened(60, at(0), giveUp);
    allYoung.opened(61, at(1), giveUp);
    allYoung.opened(62, at(2), giveUp);
    EXPECT_EQ(giveUp, 60) << "none is older than the newest two: the older of them";

    ScrapeSlots all(1, 0, received);
    ScrapeSlots::answering(all.opened(30, at(0), giveUp), true);
    all.opened(31, at(0), giveUp);
    EXPECT_EQ(giveUp, 31) << "every other is being answered";
    EXPECT_EQ(all.held(), 1u);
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

class MetricsPageTest : public ::testing::Test
{
protected:
    MetricsPageTest() :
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

TEST_F(MetricsPageTest, FiguresMatchTheGreetingsMade)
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
TEST_F(MetricsPageTest, RefusedRequestsAreOnThePageAsTheConsoleSaysThem)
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

TEST_F(MetricsPageTest, ThePageIsInPrometheusFormat)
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

TEST_F(MetricsPageTest, OperationsOfStrangersDoNotReachThePage)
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

TEST_F(MetricsPageTest, OnlyGetOfTheMetricsPath)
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
TEST_F(MetricsPageTest, SlowConnectionsDoNotLockTheScraperOut)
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
    Tricklers(int port, std::size_t count) :
        _port(port), _stop(false), _started(false), _thread([this, count] { run(count); })
    {
    }

    ~Tricklers()
    {
        _stop = true;
        _thread.join();
    }

    Tricklers(const Tricklers&) = delete;
    Tricklers& operator=(const Tricklers&) = delete;

    // Whether every connection has been made and has sent its first byte.
    bool started() const { return _started; }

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
                if(std::all_of(sent.begin(), sent.end(), [](std::size_t n) { return n > 0; }))
                {
                    _started = true;
                }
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
    std::atomic<bool> _started;
    std::thread _thread;
};

// Slow connections that hold every slot of the page, and more of them than it
// has, do not keep the scraper out: the one not being answered that has sent
// least for its time gives its slot up to a newcomer, so that tricklers give
// way to one another, and a scraper that sends its request in two pieces a
// second apart (outranking them in the meantime) is answered as well as one
// that sends it whole. (With the oldest given way, each trickler given up
// came back and pushed out the next, and the chain reached the slow scraper
// within milliseconds: 0 of 10.)
TEST_F(MetricsPageTest, ScrapesAreAnsweredWhileTricklersHoldEverySlot)
{
    for(const std::size_t count : {256u, 600u})
    {
        SCOPED_TRACE(std::to_string(count) + " connections");
        const Tricklers tricklers(metricsPort, count);
        // Each has connected and sent its first byte, holding a slot or
        // waiting for one.
        ASSERT_TRUE(waitUntil([&] { return tricklers.started(); }, waitBound));
        for(const int pause : {0, 1000})
        {
            int answered = 0;
            std::chrono::steady_clock::duration slowest{};
            for(int i = 0; i < 10; ++i)
            {
                const auto begun = std::chrono::steady_clock::now();
                answered +=
                    httpRequest(metricsPort, "GET", "/metrics", std::chrono::milliseconds(pause)).status == 200 ? 1 : 0;
                slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            EXPECT_GE(answered, pause == 0 ? 9 : 8) << "pause " << pause << " ms";
            std::cout << "note: " << count << " slow connections, scrapes "
                      << (pause == 0 ? "whole" : "in two pieces 1 s apart") << ": " << answered
                      << " of 10 answered, the slowest in "
                      << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() / 1000.0 << " ms"
                      << std::endl;
        }
    }
    EXPECT_NO_THROW(running.hello->ice_ping());
}

// The page has no access control: on an address beyond loopback the server
// says so as it starts, and serves. (That address is bound inside a network
// of the test's own, which only the loopback interface reaches.)
TEST(MetricsPageWarningTest, BeyondLoopbackTheServerWarns)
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
        ASSERT_EQ(server.wait(waitBound), 0);
        const std::string warning = serverBinary() + ": warning: Greeting.Metrics=" + c.address +
                                    " listens beyond loopback, and the page has no access control: whoever reaches "
                                    "that address reads it\n";
        EXPECT_EQ(server.err(), c.warns ? warning : std::string());
    }
}

}

}
