// The pieces of the metrics page: the figures kept per outcome and the text
// format they are written in.

#include "Console.h"
#include "GreetingStats.h"
#include "PrometheusText.h"
#include "Refusals.h"
#include "ScrapeSlots.h"
#include "WorkQueue.h"
#include "support/CapturedOutput.h"
#include "support/QueueFakes.h"

#include <gtest/gtest.h>

namespace greeting
{

namespace
{

using Outcome = GreetingStats::Outcome;

TEST(GreetingStatsTest, ABucketHoldsTheTimesUpToItsBoundInclusive)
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

TEST(GreetingStatsTest, WaitingCountsOnlyDelayedGreetingsUntilAnswered)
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
TEST(GreetingStatsTest, ACallerGoneDuringAddIsNotCountedAsRefused)
{
    Recorder recorder;
    CapturedOutput out;
    CapturedOutput err;
    const ConsolePtr console = new Console("server", out.fd(), err.fd());
    const RefusalsPtr refusals = new Refusals(console, "server", 10, 5);
    const GreetingStatsPtr stats = new GreetingStats(refusals);
    const WorkQueuePtr queue = new WorkQueue(console, stats, 10, 5, true);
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

TEST(PrometheusTextTest, LabelValuesAndHelpAreEscaped)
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
TEST(PrometheusTextTest, AHistogramAndMisuse)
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

// Who gives up a slot when all are taken: the oldest connection not being
// answered, never one given up already, the newcomer itself when every other
// is being answered; a slot comes back when its connection closes.
TEST(ScrapeSlotsTest, TheOldestUnansweredGivesWayToANewcomer)
{
    ScrapeSlots slots(3);
    int giveUp = 0;
    ScrapeSlots::Connection* a = slots.opened(10, giveUp);
    EXPECT_EQ(giveUp, -1);
    ScrapeSlots::Connection* b = slots.opened(11, giveUp);
    ScrapeSlots::Connection* c = slots.opened(12, giveUp);
    EXPECT_EQ(giveUp, -1);
    EXPECT_EQ(slots.held(), 3u);

    ScrapeSlots::answering(a, true);
    ScrapeSlots::Connection* d = slots.opened(13, giveUp);
    EXPECT_EQ(giveUp, 11) << "b, the oldest not being answered";
    EXPECT_EQ(slots.held(), 3u);
    slots.opened(14, giveUp);
    EXPECT_EQ(giveUp, 12) << "c: b is given up already";

    // b's close is counted once; its slot was freed as it was given up.
    slots.closed(b);
    EXPECT_EQ(slots.held(), 3u);
    slots.closed(c);
    slots.closed(d);
    EXPECT_EQ(slots.held(), 2u);
    slots.opened(15, giveUp);
    EXPECT_EQ(giveUp, -1);

    // An answer that is out makes a connection idle again, the first to go.
    ScrapeSlots::answering(a, false);
    slots.opened(16, giveUp);
    EXPECT_EQ(giveUp, 10);

    ScrapeSlots all(1);
    ScrapeSlots::answering(all.opened(20, giveUp), true);
    all.opened(21, giveUp);
    EXPECT_EQ(giveUp, 21) << "every other is being answered";
    EXPECT_EQ(all.held(), 1u);
}

}

}
