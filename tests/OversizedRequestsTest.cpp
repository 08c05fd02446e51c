// The count of requests beyond Ice.MessageSizeMax, alone.

#include "GreetingStats.h"
#include "OversizedRequests.h"

#include <gtest/gtest.h>

namespace greeting
{

// Only a connection that failed with Ice::MemoryLimitException is counted,
// and only between start and stop.
TEST(OversizedRequestsTest, CountsTheSizeLimitsFailuresOnly)
{
    const GreetingStatsPtr stats = new GreetingStats();
    OversizedRequests oversized;
    oversized.connectionFailed("::Ice::MemoryLimitException");
    oversized.start(stats);
    for(const char* name : {"::Ice::MemoryLimitException", "::Ice::ConnectionLostException",
                            "::Ice::SecurityException", "::Ice::MemoryLimitException"})
    {
        oversized.connectionFailed(name);
    }
    oversized.stop();
    oversized.connectionFailed("::Ice::MemoryLimitException");
    EXPECT_EQ(stats->count(Reason::Oversized), 2u);
    EXPECT_EQ(stats->count(Reason::Handshake), 0u);
}

}
