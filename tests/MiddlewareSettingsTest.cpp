// The middleware's settings that the server's promises rest on, checked as
// the server starts.

#include "support/Caller.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

#include <string>

namespace greeting
{

// The middleware's settings that a stop's bound, the idle close and the
// stall bound rest on, as only a running server shows them (the table of
// every value is ServerSettingsTest's): a malformed value stops the server
// at start, with 1 and a line that names the setting, its value and what it
// takes, after the middleware's own warning where it has one (the middleware
// itself would only warn, and go on without them).
TEST(MiddlewareSettingsTest, AMalformedValueStopsTheServerAtStart)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* err;
    } cases[] = {
        {"Ice.Override.CloseTimeout", "soon", "Ice.Override.CloseTimeout=soon is not a whole number of milliseconds"},
        {"Ice.MessageSizeMax", "64MiB", "Ice.MessageSizeMax=64MiB is not a whole number of KiB"},
        // The middleware's parser would take -1 for an option of its own.
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t -1",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t -1: -t -1 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
    };
    for(const auto& c : cases)
    {
        ServerProgram refused(Layers().set(c.name, c.value));
        ASSERT_EQ(refused.wait(), 1) << c.name << "=" << c.value;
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
        ASSERT_EQ(serving.stop(), 0);
    }
}

}
