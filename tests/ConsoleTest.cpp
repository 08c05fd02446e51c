// The server's console: lines are written whole and in order, printing never
// waits for the output, and what the output cannot take is counted and said.

#include "Console.h"
#include "ConsoleLogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace greeting
{

namespace
{

// A pipe in place of an output, read by the test when it chooses.
class Output
{
public:
    Output()
    {
        if(pipe2(_fds, O_CLOEXEC) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
        fcntl(_fds[0], F_SETFL, O_NONBLOCK);
    }

    ~Output()
    {
        close(_fds[0]);
        close(_fds[1]);
    }

    int fd() const { return _fds[1]; }

    // What has arrived so far.
    std::string read()
    {
        char buffer[65536];
        ssize_t n;
        while((n = ::read(_fds[0], buffer, sizeof(buffer))) > 0)
        {
            _text.append(buffer, static_cast<std::size_t>(n));
        }
        return _text;
    }

private:
    int _fds[2];
    std::string _text;
};

// 21 bytes a line, with its line end.
std::string
line(int i)
{
    char text[32];
    snprintf(text, sizeof(text), "line %015d", i);
    return text;
}

// A console on two pipes, with a buffer of 4 KiB for each.
class ConsoleTest : public ::testing::Test
{
protected:
    // Prints count numbered lines.
    void print(int count)
    {
        for(int i = 0; i < count; ++i)
        {
            console->print(line(i));
        }
    }

    static std::string report(std::uint64_t dropped)
    {
        return "server: standard output took no more: " + std::to_string(dropped) + " lines dropped\n";
    }

    Output out;
    Output err;
    const ConsolePtr console = new Console("server", out.fd(), err.fd(), 4096);
};

// An output that nobody reads takes the pipe's worth, then the console's own
// buffer, then drops; every print returns. Read again, it gets the rest
// whole and in order, and the count of what was dropped on standard error.
TEST_F(ConsoleTest, AFullOutputDropsAndCountsUntilItIsReadAgain)
{
    const int lines = 10000; // 210,000 bytes: beyond the pipe's 64 KiB and the 4 KiB buffer
    print(lines);
    const std::uint64_t dropped = console->dropped(Console::Out);
    EXPECT_GT(dropped, 0u);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(err.read().empty() && std::chrono::steady_clock::now() < deadline)
    {
        text = out.read();
        usleep(1000);
    }
    EXPECT_EQ(err.read(), report(dropped));
    console->print("after");
    console->close();
    text = out.read();

    // Whole lines, in the order printed, with a gap where lines were dropped.
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), "after\n");
    ASSERT_EQ((text.size() - 6) % 21, 0u) << "a line was cut";
    int previous = -1;
    std::size_t count = 0;
    for(std::size_t at = 0; at + 6 < text.size(); at += 21, ++count)
    {
        ASSERT_EQ(text.substr(at, 5), "line ");
        ASSERT_EQ(text[at + 20], '\n');
        const int i = std::stoi(text.substr(at + 5, 15));
        EXPECT_GT(i, previous);
        previous = i;
    }
    EXPECT_EQ(count + dropped, static_cast<std::size_t>(lines));
}

// What is still waiting at close() is dropped, and said; close() does not
// wait for an output that takes nothing beyond its grace.
TEST_F(ConsoleTest, CloseReportsWhatNeverWentOut)
{
    print(4000);
    console->close(std::chrono::milliseconds(100));
    const std::uint64_t dropped = console->dropped(Console::Out);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(err.read(), report(dropped));

    // After close, a line goes out only if the output takes it at once.
    console->error("late");
    EXPECT_EQ(err.read(), report(dropped) + "late\n");
}

// Standard error has its own buffer: a full standard output holds none of it.
TEST_F(ConsoleTest, TheStreamsAreIndependent)
{
    print(10000);
    console->error("an error");
    EXPECT_EQ(err.read(), "an error\n");
    EXPECT_EQ(console->dropped(Console::Err), 0u);
}

// The middleware's logger through the console keeps the middleware's own
// format: a mark, the time, the prefix; and each continuation line of an
// entry (an exception's report) indented by three blanks, except in print().
TEST_F(ConsoleTest, TheLoggerIndentsContinuationLinesAsTheMiddlewaresDoes)
{
    const Ice::LoggerPtr logger = new ConsoleLogger(console, "server");
    logger->error("first\nsecond\nthird");
    logger->warning("one\ntwo");
    logger->trace("Network", "a\nb");
    logger->print("plain\ntext");
    console->close();

    std::vector<std::string> lines;
    std::istringstream text(err.read());
    for(std::string l; std::getline(text, l);)
    {
        lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 9u) << err.read();
    const struct
    {
        std::size_t line;
        const char* begins;
        const char* ends;
    } cases[] = {
        {0, "!! ", " server: error: first"}, {1, "   second", ""},   {2, "   third", ""},
        {3, "-! ", " server: warning: one"}, {4, "   two", ""},      {5, "-- ", " server: Network: a"},
        {6, "   b", ""},                     {7, "plain", ""},       {8, "text", ""},
    };
    for(const auto& c : cases)
    {
        const std::string& l = lines[c.line];
        EXPECT_EQ(l.compare(0, std::strlen(c.begins), c.begins), 0) << l;
        const std::string ends = c.ends;
        EXPECT_TRUE(l.size() >= ends.size() && l.compare(l.size() - ends.size(), ends.size(), ends) == 0) << l;
    }
    EXPECT_EQ(lines[1], "   second");
    EXPECT_EQ(lines[7], "plain");
}

}

}
