// A request beyond the server's size limit costs only its connection, and
// is reported.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <string>

namespace greeting
{

// A request larger than Ice.MessageSizeMax closes its connection, and is
// said as a warning with its count, at most one line a second; what came
// after the last line is said at the stop.
TEST(OversizedRequestTest, IsReportedAndCounted)
{
    ServerProgram server;
    server.waitUntilReady();
    const int requests = 4;
    for(int i = 0; i < requests; ++i)
    {
        RawConnection c(server.port());
        wire::Bytes message;
        ASSERT_TRUE(wire::receiveMessage(c.fd(), message));
        c.send(wire::header(wire::requestMessage, 100 * 1024 * 1024));
        EXPECT_TRUE(c.peerCloses(waitBound));
    }
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    EXPECT_NO_THROW(helloProxy(communicator)->ice_ping());
    EXPECT_EQ(server.stop(), 0);
    const std::string line = ": refused 1 request larger than 65536 KiB (Ice.MessageSizeMax) and closed the "
                             "connection of each; 1 since the start\n";
    EXPECT_EQ(occurrences(server.err(), line), 1) << server.err();
    EXPECT_NE(server.err().find("; " + std::to_string(requests) + " since the start\n"), std::string::npos)
        << server.err();
    communicator->destroy();
}

}
