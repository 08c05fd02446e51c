// A connection whose caller leaves its replies unread (never reads them,
// reads slowly, stops reading) is closed before it costs the server its
// memory, and only that connection. The server runs with the configuration
// that ships, a test's own settings layered on top; the hostile callers are
// raw peers of the project's own.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/Programs.h"
#include "support/ServiceLimits.h"
#include "support/Text.h"
#include "support/Wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace greeting
{

namespace
{

// The close's bound as shipped (Ice.Override.CloseTimeout=2000) and margin:
// well short of the 10 s that the endpoint's -t or the last resort take.
const std::chrono::seconds stopBound(6);

}

// A caller that pipelines pings and never reads a reply, against the server
// under the unit's address-space limit: its connection is closed once its
// unread replies pass the bound, said and counted, again for each new
// connection it opens; the server goes on serving, the greetings of another
// caller that wait meanwhile are untouched, and the stop ends in order.
// (The sanitizers need more address space than any such limit.)
#ifndef GREETING_SANITIZED
TEST(UnreadRepliesTest, AFloodOfUnreadRepliesCostsOnlyItsConnection)
{
    const std::unique_ptr<ServerProgram> server = serverWithAddressSpace(Layers(), unitAddressSpace());
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server->port()));
    const Demo::HelloPrx bystander = helloProxy(communicator);
    const auto waiting = startWaitingGreetings(bystander, 3);

    const int floods = 3;
    for(int i = 0; i < floods; ++i)
    {
        PipeliningCaller flood(server->port(), PipeliningCaller::Reading::Never, 0);
        EXPECT_TRUE(flood.sent(waitBound)) << "flood " << i;
        EXPECT_TRUE(flood.cut()) << "flood " << i;
        const Ice::Byte none = 0;
        EXPECT_NO_THROW(bystander->sayHello(0, std::make_pair(&none, &none)));
    }
    for(const auto& r : waiting)
    {
        EXPECT_FALSE(r->isCompleted());
    }
    EXPECT_TRUE(server->waitForErr(serverBinary() + ": closed 1 connection forcefully whose caller left more than "
                                                    "1048576 bytes of replies unread (Greeting.MaxUnreadBytes); 1 "
                                                    "since the start\n"))
        << server->err();

    server->signal(SIGTERM);
    for(const auto& r : waiting)
    {
        EXPECT_THROW(bystander->end_sayHello(r), Demo::RequestCanceledException);
    }
    EXPECT_EQ(server->wait(stopBound), 0) << server->err();
    // Every closed connection is in the lines' counts, the last at the stop.
    EXPECT_NE(server->err().find("; " + std::to_string(floods) + " since the start\n"), std::string::npos)
        << server->err();
    // The bystander's own greetings: one behind its waiting ones, one after each flood.
    EXPECT_EQ(occurrences(server->out(), "Hello World!\n"), floods + 1) << server->out();
    communicator->destroy();
}
#endif

// Every caller whose replies fall behind by more than the bound is cut,
// whether it never reads, reads slowly or stops reading; the server goes on
// serving each time.
TEST(UnreadRepliesTest, EveryCallerThatFallsBehindIsCut)
{
    ServerProgram server;
    server.waitUntilReady();
    const Ice::CommunicatorPtr communicator = testCommunicator(Layers().port(server.port()));
    const Demo::HelloPrx bystander = helloProxy(communicator);
    const struct
    {
        const char* name;
        PipeliningCaller::Reading reading;
    } readings[] = {{"NeverReads", PipeliningCaller::Reading::Never},
                    {"ReadsSlowly", PipeliningCaller::Reading::Slowly},
                    {"StopsReading", PipeliningCaller::Reading::StopsReading}};
    for(const auto& r : readings)
    {
        SCOPED_TRACE(r.name);
        // Replies of 19 bytes each: 3,000,000 of them are some 50 times the bound.
        PipeliningCaller flood(server.port(), r.reading, 3000000);
        EXPECT_TRUE(flood.sent(waitBound));
        EXPECT_TRUE(flood.cut());
        const Ice::Byte none = 0;
        EXPECT_NO_THROW(bystander->sayHello(0, std::make_pair(&none, &none)));
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.err().find("; 3 since the start\n"), std::string::npos) << server.err();
    communicator->destroy();
}

// Where the middleware's administration is on, its metrics pass the server's
// observer only what an enabled view covers. With the server's own view
// disabled and no other view that covers the callers, the bound could see
// nothing: the server refuses to start, saying so. The metrics page's view
// covers the adapter's connections and dispatches, and the bound holds.
TEST(UnreadRepliesTest, TheMiddlewaresMetricsCannotHideTheReplies)
{
    {
        ServerProgram hidden(Layers()
                                 .set("Ice.Admin.Enabled", "1")
                                 .set("Ice.Admin.InstanceName", "server")
                                 .set("IceMX.Metrics.GreetingCallers.Disabled", "1"));
        ASSERT_EQ(hidden.wait(), 1);
        EXPECT_NE(hidden.err().find("the middleware's metrics hide the connections' replies from the server (is "
                                    "IceMX.Metrics.GreetingCallers disabled?)"),
                  std::string::npos)
            << hidden.err();
    }
    ServerProgram page(Layers()
                           .set("Greeting.Metrics", "127.0.0.1:" + std::to_string(freePort()))
                           .set("IceMX.Metrics.GreetingCallers.Disabled", "1"));
    page.waitUntilReady();
    PipeliningCaller flood(page.port(), PipeliningCaller::Reading::Never, 0);
    EXPECT_TRUE(flood.sent(waitBound));
    EXPECT_TRUE(flood.cut());
    EXPECT_EQ(page.stop(), 0);
}

}
