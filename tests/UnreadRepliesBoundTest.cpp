// The bounds on the replies callers leave unread, alone: what they count
// (each waiting reply's bytes and its fixed cost, until written whole), when
// they cut, whom, and how often.

#include "GreetingStats.h"
#include "UnreadReplies.h"

#include <gtest/gtest.h>

#include <vector>

namespace greeting
{

namespace
{

// The bounds with their cuts recorded, by key, and their counts in stats.
struct Bounds
{
    Bounds(std::int64_t perConnection, std::int64_t total)
    {
        unread.start(perConnection, total, stats, [this](const void* key) { cuts.push_back(key); });
    }

    const GreetingStatsPtr stats = new GreetingStats();
    std::vector<const void*> cuts;
    UnreadReplies unread;
};

// A ping's reply: the 1 byte a dispatch observer is told, 19 on the wire
// (its header, request id and status), and what it costs the server while
// it waits.
const int pingReply = 1;
const int pingWire = 19;
const std::int64_t pingCost = pingWire + UnreadReplies::queuedReplyOverhead;

}

// Each waiting reply costs its bytes and the fixed overhead, until its last
// byte is written: a reply written in part still holds all of it.
TEST(UnreadRepliesBoundTest, AWaitingReplyCostsItsBytesAndTheOverheadUntilWrittenWhole)
{
    Bounds bounds(0, 0);
    int key = 0;
    const UnreadReplies::AccountPtr account = bounds.unread.open(&key);
    bounds.unread.replied(account, pingReply);
    bounds.unread.replied(account, 1000 - 18);
    EXPECT_EQ(account->held(), pingCost + 1000 + UnreadReplies::queuedReplyOverhead);
    bounds.unread.sent(account, pingWire - 1);
    EXPECT_EQ(account->held(), pingCost + 1000 + UnreadReplies::queuedReplyOverhead);
    bounds.unread.sent(account, 1);
    EXPECT_EQ(account->held(), 1000 + UnreadReplies::queuedReplyOverhead);
    EXPECT_EQ(bounds.unread.total(), account->held());
    bounds.unread.sent(account, 1000);
    EXPECT_EQ(account->held(), 0);
    bounds.unread.replied(account, pingReply);
    bounds.unread.closed(account);
    EXPECT_EQ(bounds.unread.total(), 0);
}

// Replies handed beyond the bound, none written: the connection is cut once,
// by its own key, and counted once, however many replies follow.
TEST(UnreadRepliesBoundTest, AConnectionBeyondTheBoundIsCutOnceByItsKey)
{
    const int within = 100;
    Bounds bounds(within * pingCost, 0);
    int self = 0;
    int other = 0;
    const UnreadReplies::AccountPtr reading = bounds.unread.open(&other);
    const UnreadReplies::AccountPtr account = bounds.unread.open(&self);
    for(int i = 0; i < within; ++i)
    {
        bounds.unread.replied(account, pingReply);
    }
    EXPECT_TRUE(bounds.cuts.empty());
    bounds.unread.replied(account, pingReply);
    ASSERT_EQ(bounds.cuts.size(), 1u);
    EXPECT_EQ(bounds.cuts.front(), &self);
    for(int i = 0; i < 100; ++i)
    {
        bounds.unread.replied(account, pingReply);
    }
    EXPECT_EQ(bounds.cuts.size(), 1u);
    EXPECT_EQ(bounds.stats->count(Reason::UnreadReplies), 1u);
    // The other connection's replies are its own.
    bounds.unread.replied(reading, pingReply);
    EXPECT_EQ(bounds.cuts.size(), 1u);
}

// What the connection has written no longer waits: a caller that reads its
// replies is never cut, however many it has had in all.
TEST(UnreadRepliesBoundTest, WhatWasSentNoLongerCounts)
{
    Bounds bounds(20 * pingCost, 20 * pingCost);
    int self = 0;
    const UnreadReplies::AccountPtr account = bounds.unread.open(&self);
    for(int i = 0; i < 100000; ++i)
    {
        bounds.unread.replied(account, pingReply);
        if(i % 10 == 9)
        {
            bounds.unread.sent(account, 10 * pingWire);
        }
    }
    EXPECT_TRUE(bounds.cuts.empty());
    EXPECT_EQ(bounds.stats->count(Reason::UnreadReplies), 0u);
    EXPECT_EQ(bounds.unread.total(), 0);
}

// All connections together beyond the total's bound, each within its own:
// the ones that hold the most are cut first, as many as bring the rest
// within the bound, each counted once; a connection that closes gives its
// share back.
TEST(UnreadRepliesBoundTest, BeyondTheTotalTheLargestHoldersAreCutFirst)
{
    Bounds bounds(1000 * pingCost, 100 * pingCost);
    int keys[4];
    std::vector<UnreadReplies::AccountPtr> accounts;
    for(int& key : keys)
    {
        accounts.push_back(bounds.unread.open(&key));
    }
    // 10, 40, 20 and 29 replies: 99, within the total.
    const int replies[] = {10, 40, 20, 29};
    for(int i = 0; i < 4; ++i)
    {
        for(int r = 0; r < replies[i]; ++r)
        {
            bounds.unread.replied(accounts[i], pingReply);
        }
    }
    EXPECT_TRUE(bounds.cuts.empty());
    // Two more, from the smallest holder: 101, over by 1; the largest goes.
    bounds.unread.replied(accounts[0], pingReply);
    bounds.unread.replied(accounts[0], pingReply);
    ASSERT_EQ(bounds.cuts.size(), 1u);
    EXPECT_EQ(bounds.cuts[0], &keys[1]);
    // Until it closes the total counts on its going: 40 more, and its 40
    // gone, is within again.
    for(int r = 0; r < 39; ++r)
    {
        bounds.unread.replied(accounts[3], pingReply);
    }
    EXPECT_EQ(bounds.cuts.size(), 1u);
    // 41 over the rest's 60 + 39: the largest now (68), then none more.
    bounds.unread.replied(accounts[3], pingReply);
    bounds.unread.replied(accounts[3], pingReply);
    ASSERT_EQ(bounds.cuts.size(), 2u);
    EXPECT_EQ(bounds.cuts[1], &keys[3]);
    EXPECT_EQ(bounds.stats->count(Reason::UnreadTotal), 2u);
    EXPECT_EQ(bounds.stats->count(Reason::UnreadReplies), 0u);
    bounds.unread.closed(accounts[1]);
    bounds.unread.closed(accounts[3]);
    EXPECT_EQ(bounds.unread.total(), 32 * pingCost);
}

// No bounds (0), or the bounds stopped: nothing is cut, nothing counted.
TEST(UnreadRepliesBoundTest, NoBoundOrStoppedCutsNothing)
{
    for(const bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped ? "stopped" : "no bound");
        Bounds bounds(stopped ? 1000 : 0, stopped ? 1000 : 0);
        if(stopped)
        {
            bounds.unread.stop();
        }
        int self = 0;
        const UnreadReplies::AccountPtr account = bounds.unread.open(&self);
        for(int i = 0; i < 10000; ++i)
        {
            bounds.unread.replied(account, pingReply);
        }
        EXPECT_TRUE(bounds.cuts.empty());
        EXPECT_EQ(bounds.stats->count(Reason::UnreadReplies) + bounds.stats->count(Reason::UnreadTotal), 0u);
    }
}

}
