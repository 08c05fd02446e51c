// The count of TLS handshakes that failed, alone.

#include "FailedHandshakes.h"
#include "GreetingStats.h"

#include <gtest/gtest.h>

namespace greeting
{

// Only a connection on a secure endpoint that failed with
// Ice::SecurityException (a certificate refused) or Ice::ProtocolException
// (the TLS library's own refusal, of a caller without a certificate among
// others) before it was established is counted, and only between start and
// stop.
TEST(FailedHandshakesTest, CountsSecurityFailuresBeforeTheConnectionIsEstablished)
{
    const GreetingStatsPtr stats = new GreetingStats();
    FailedHandshakes handshakes;
    const struct
    {
        const char* exceptionName;
        bool secure;
        bool established;
        bool counted;
    } cases[] = {
        {"::Ice::SecurityException", true, false, true},
        {"::Ice::SecurityException", true, true, false},        // a failure later on
        {"::Ice::SecurityException", false, false, false},      // no TLS endpoint
        {"::Ice::ProtocolException", true, false, true},        // no certificate, or no TLS at all
        {"::Ice::ProtocolException", true, true, false},
        {"::Ice::ProtocolException", false, false, false},
        {"::Ice::ConnectionLostException", true, false, false}, // a caller that sends nothing
        {"::Ice::MemoryLimitException", true, false, false},
    };
    handshakes.connectionFailed("::Ice::SecurityException", true, false);
    handshakes.start(stats);
    std::uint64_t expected = 0;
    for(const auto& c : cases)
    {
        handshakes.connectionFailed(c.exceptionName, c.secure, c.established);
        expected += c.counted ? 1 : 0;
        EXPECT_EQ(stats->count(Reason::Handshake), expected) << c.exceptionName << " " << c.secure << c.established;
    }
    handshakes.stop();
    handshakes.connectionFailed("::Ice::SecurityException", true, false);
    EXPECT_EQ(stats->count(Reason::Handshake), expected);
    EXPECT_EQ(stats->count(Reason::Oversized), 0u);
}

}
