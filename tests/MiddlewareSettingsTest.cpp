// The middleware's settings that the server's promises rest on, checked as
// the server starts.

#include "support/Caller.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

#include <string>

namespace greeting
{

// The middleware's settings that a stop's bound, the idle close and the
// stall bound rest on: a malformed value stops the server at start, with
// 1 and a line that names the setting, its value and what it takes (the
// middleware itself would only warn, and go on without them).
TEST(MiddlewareSettingsTest, AMalformedValueStopsTheServerAtStart)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* err;
    } cases[] = {
        {"Ice.Override.CloseTimeout", "soon", "Ice.Override.CloseTimeout=soon is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "2s", "Ice.Override.CloseTimeout=2s is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "0", "Ice.Override.CloseTimeout=0 is out of range (1 to 2147483647)"},
        {"Ice.Override.CloseTimeout", "-1", "Ice.Override.CloseTimeout=-1 is out of range (1 to 2147483647)"},
        {"Ice.ACM.Server.Timeout", "6s", "Ice.ACM.Server.Timeout=6s is not a whole number of seconds"},
        {"Ice.ACM.Server.Timeout", "-6", "Ice.ACM.Server.Timeout=-6 is out of range (0 to 2147483647)"},
        {"Ice.ACM.Server.Close", "yes", "Ice.ACM.Server.Close=yes is not a whole number"},
        {"Ice.ACM.Server.Close", "5", "Ice.ACM.Server.Close=5 is out of range (0 to 4)"},
        {"Ice.ACM.Server.Heartbeat", "4", "Ice.ACM.Server.Heartbeat=4 is out of range (0 to 3)"},
        {"Ice.MessageSizeMax", "64MiB", "Ice.MessageSizeMax=64MiB is not a number of KiB"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t soon",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t soon: -t soon is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t 0",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t 0: -t 0 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        // The middleware's parser would take -1 for an option of its own.
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t -1",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t -1: -t -1 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
    };
    for(const auto& c : cases)
    {
        ServerProgram refused(Layers().set(c.name, c.value));
        EXPECT_EQ(refused.wait(), 1) << c.name << "=" << c.value;
        // After the middleware's own warnings, if any, of a value it cannot read.
        const std::string line = serverBinary() + ": " + c.err + "\n";
        const std::string err = refused.err();
        EXPECT_TRUE(err.size() >= line.size() && err.compare(err.size() - line.size(), line.size(), line) == 0)
            << err;
    }
    // What the middleware takes for none, and a bound of one's own, serve.
    for(const char* endpoints : {"tcp -h 127.0.0.1 -p 0 -t infinite", "tcp -h 127.0.0.1 -p 0 -t 5000"})
    {
        ServerProgram serving(Layers().set("Hello.Endpoints", endpoints).set("Ice.PrintAdapterReady", "1"));
        EXPECT_TRUE(serving.waitForOut("Hello ready\n")) << endpoints << serving.err();
        EXPECT_EQ(serving.stop(), 0);
    }
}

}
