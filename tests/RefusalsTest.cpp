#include "Console.h"
#include "GreetingStats.h"
#include "Refusals.h"
#include "support/CapturedOutput.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace greeting
{

namespace
{

// A console that prints to captured pipes, as the server's does to its outputs.
struct CapturedConsole
{
    CapturedOutput out;
    CapturedOutput err;
    const ConsolePtr console = new Console("server", out.fd(), err.fd());
};

// The bounds that the greetings' line names.
Refusals::Bounds
bounds(std::int64_t maxWaiting, std::int64_t maxWaitingPerConnection)
{
    return {{"Greeting.MaxWaiting", maxWaiting}, {"Greeting.MaxWaitingPerConnection", maxWaitingPerConnection}};
}

}

namespace
{

// Refusals are said at once, then at most once a second for each subject,
// each line in words with the count since the line before and since the
// start; flush() says the rest. The counts are the ones it is told.
TEST(RefusalsTest, AtMostALineASecondForEachSubjectWithTheCounts)
{
    CapturedConsole output;
    const RefusalsPtr refusals = new Refusals(output.console, "server", bounds(10, 2));
    std::uint64_t full = 0;
    std::uint64_t share = 0;
    refusals->counted(Reason::QueueFull, ++full);
    for(int i = 0; i < 99; ++i)
    {
        if(i % 3)
        {
            refusals->counted(Reason::QueueFull, ++full);
        }
        else
        {
            refusals->counted(Reason::ShareFull, ++share);
        }
    }
    // Told late by a thread that lost a race: changes nothing.
    refusals->counted(Reason::QueueFull, 3);
    // Another subject has its own line, at once.
    refusals->counted(Reason::Compressed, 1);
    refusals->counted(Reason::Origin, 1, "http://evil.example");
    refusals->counted(Reason::Origin, 2, "null");

    const std::string first = "server: refused 1 delayed greeting with Demo::RequestCanceledException: 1 because "
                              "10 greetings waited already (Greeting.MaxWaiting); 1 since the start\n";
    const std::string compressed = "server: refused 1 compressed request and closed the connection of each "
                                   "(Greeting.AcceptCompressed=1 would serve them); 1 since the start\n";
    const std::string origin = "server: refused 1 request from web pages whose origin Greeting.Origins does not "
                               "list, with Ice::ObjectNotExistException: 1 from 'http://evil.example'; 1 since the "
                               "start\n";
    EXPECT_EQ(output.err.str(), first + compressed + origin);

    refusals->flush();
    EXPECT_EQ(output.err.str(),
              first + compressed + origin +
                  "server: refused 99 delayed greetings with Demo::RequestCanceledException: 66 because 10 "
                  "greetings waited already (Greeting.MaxWaiting), 33 because their connection had 2 greetings "
                  "waiting already (Greeting.MaxWaitingPerConnection); 100 since the start\n"
                  "server: refused 1 request from web pages whose origin Greeting.Origins does not list, with "
                  "Ice::ObjectNotExistException: 1 from 'null'; 2 since the start\n");
    refusals->flush();
    EXPECT_EQ(occurrences(output.err.str(), "refused"), 5);
}

// A line names the origins refused since the line before, each with its
// count, in the order first seen: a few of them, the others counted together,
// each shown so that no header can write to the terminal.
TEST(RefusalsTest, TheOriginsLineNamesTheOriginsWithTheirCounts)
{
    CapturedConsole output;
    const RefusalsPtr refusals = new Refusals(output.console, "server", bounds(10, 2));
    std::uint64_t total = 0;
    refusals->counted(Reason::Origin, ++total, "http://first.example");
    const char* const origins[] = {"http://a.example", "http://b.example", "http://a.example", "null",
                                   "http://c.example\x1b[2J", "http://d.example", "http://e.example",
                                   "http://f.example", "http://a.example", "'"};
    for(const char* origin : origins)
    {
        refusals->counted(Reason::Origin, ++total, origin);
    }
    refusals->counted(Reason::Origin, ++total, std::string(150, 'x'));
    refusals->flush();
    const std::string prefix = "server: refused ";
    const std::string reason = " from web pages whose origin Greeting.Origins does not list, with "
                               "Ice::ObjectNotExistException: ";
    EXPECT_EQ(output.err.str(),
              prefix + "1 request" + reason + "1 from 'http://first.example'; 1 since the start\n" + prefix +
                  "11 requests" + reason +
                  "3 from 'http://a.example', 1 from 'http://b.example', 1 from 'null', "
                  "1 from 'http://c.example\\x1b[2J', 1 from 'http://d.example', 4 from other origins; "
                  "12 since the start\n");
    // The next line names afresh.
    const std::size_t before = output.err.str().size();
    refusals->counted(Reason::Origin, ++total, "'");
    refusals->flush();
    EXPECT_EQ(output.err.str().substr(before), prefix + "1 request" + reason + "1 from '\\x27'; 13 since the start\n");
}

// The one count: what the stats count is what the refusal lines say.
TEST(RefusalsTest, TheLinesSayTheStatsCounts)
{
    CapturedConsole output;
    const RefusalsPtr refusals = new Refusals(output.console, "server", bounds(3, 0));
    const GreetingStatsPtr stats = new GreetingStats(refusals);
    for(int i = 0; i < 5; ++i)
    {
        stats->waitingBegins();
        stats->canceled(Reason::QueueFull, std::chrono::microseconds(1));
    }
    stats->refused(Reason::Compressed);
    refusals->flush();
    EXPECT_EQ(stats->refusedGreetings(), 5u);
    EXPECT_EQ(stats->count(Reason::Compressed), 1u);
    const std::string err = output.err.str();
    EXPECT_NE(err.find("; 5 since the start\n"), std::string::npos) << err;
    EXPECT_NE(err.find("refused 4 delayed greetings"), std::string::npos) << err;
    EXPECT_NE(err.find("compressed request"), std::string::npos) << err;
}

}

}
