// The bound on a connection's unread replies, alone: what it counts, when it
// cuts, whom, and how often.

#include "GreetingStats.h"
#include "UnreadReplies.h"

#include <gtest/gtest.h>

#include <vector>

namespace greeting
{

namespace
{

// The bound with its cuts recorded, by key, and its counts in stats.
struct Bound
{
    explicit Bound(std::int64_t maxUnreadBytes)
    {
        unread.start(maxUnreadBytes, stats, [this](const void* key) { cuts.push_back(key); });
    }

    const GreetingStatsPtr stats = new GreetingStats();
    std::vector<const void*> cuts;
    UnreadReplies unread;
};

// What a ping's reply takes on the wire: the 1 byte a dispatch observer is
// told, and the 18 of its header, request id and status.
const int pingReply = 1;
const int pingWire = 19;

}

// Replies handed beyond the bound, none written: the connection is cut once,
// by its own key, and counted once, however many replies follow.
TEST(UnreadRepliesBoundTest, AConnectionBeyondTheBoundIsCutOnceByItsKey)
{
    Bound bound(1000);
    int self = 0;
    int other = 0;
    const UnreadReplies::AccountPtr reading = bound.unread.open(&other);
    const UnreadReplies::AccountPtr account = bound.unread.open(&self);
    for(int i = 0; i < 1000 / pingWire; ++i)
    {
        bound.unread.replied(account, pingReply);
    }
    EXPECT_TRUE(bound.cuts.empty());
    bound.unread.replied(account, pingReply);
    ASSERT_EQ(bound.cuts.size(), 1u);
    EXPECT_EQ(bound.cuts.front(), &self);
    for(int i = 0; i < 100; ++i)
    {
        bound.unread.replied(account, pingReply);
    }
    EXPECT_EQ(bound.cuts.size(), 1u);
    EXPECT_EQ(bound.stats->count(Reason::UnreadReplies), 1u);
    // The other connection's replies are its own.
    bound.unread.replied(reading, pingReply);
    EXPECT_EQ(bound.cuts.size(), 1u);
}

// What the connection has written no longer waits: a caller that reads its
// replies is never cut, however many it has had in all.
TEST(UnreadRepliesBoundTest, WhatWasSentNoLongerCounts)
{
    Bound bound(1000);
    int self = 0;
    const UnreadReplies::AccountPtr account = bound.unread.open(&self);
    for(int i = 0; i < 100000; ++i)
    {
        bound.unread.replied(account, pingReply);
        if(i % 10 == 9)
        {
            bound.unread.sent(account, 10 * pingWire);
        }
    }
    EXPECT_TRUE(bound.cuts.empty());
    EXPECT_EQ(bound.stats->count(Reason::UnreadReplies), 0u);
}

// No bound (0), or the bound stopped: nothing is cut, nothing counted.
TEST(UnreadRepliesBoundTest, NoBoundOrStoppedCutsNothing)
{
    for(const bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped ? "stopped" : "no bound");
        Bound bound(stopped ? 1000 : 0);
        if(stopped)
        {
            bound.unread.stop();
        }
        int self = 0;
        const UnreadReplies::AccountPtr account = bound.unread.open(&self);
        for(int i = 0; i < 10000; ++i)
        {
            bound.unread.replied(account, pingReply);
        }
        EXPECT_TRUE(bound.cuts.empty());
        EXPECT_EQ(bound.stats->count(Reason::UnreadReplies), 0u);
    }
}

}
