// The server closes a connection that has been idle for a while, as its
// shipped configuration says.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <poll.h>

namespace greeting
{

using Clock = std::chrono::steady_clock;

// An idle connection is closed 6 to 9 s after its last traffic, as
// config.server promises (Ice.ACM.Server.*): the server's close message,
// then the end of the stream.
TEST(IdleConnectionTest, IsClosedSixToNineSecondsAfterItsLastTraffic)
{
    ServerProgram server;
    server.waitUntilReady();
    RawConnection idle(server.port());
    wire::Bytes message;
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    idle.send(wire::request("ice_ping", {}, 1));
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    const Clock::time_point last = Clock::now();

    // Bounded: with the idle close off, nothing ever comes.
    pollfd p = {idle.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 12000), 1) << "the idle connection is still open after 12 s";
    ASSERT_TRUE(wire::receiveMessage(idle.fd(), message));
    const double after = std::chrono::duration<double>(Clock::now() - last).count();
    EXPECT_EQ(wire::messageType(message.data()), wire::closeConnectionMessage);
    std::cout << "idle connection closed after " << after << " s\n";
    // The middleware looks every half of its 6 s; a little leeway for a loaded host.
    EXPECT_GE(after, 5.5);
    EXPECT_LE(after, 10.0);
    EXPECT_TRUE(idle.peerCloses(waitBound));
    EXPECT_EQ(server.stop(), 0);
}

}
