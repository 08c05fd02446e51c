// The READMEs' commands as written, read from their ```sh blocks and typed
// into a terminal as a user types them, on the ports the READMEs name: what the terminal shows is the
// session the README shows. A session is replayed from the README itself:
// each command in it is typed once the terminal shows everything the README
// shows before it. Only what differs from run to run is left out of the
// comparison: the callbacks' addresses and which of the grid's servers
// answered.

#include "support/Caller.h"
#include "support/Http.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Sanitizer.h"
#include "support/TempDir.h"
#include "support/Text.h"
#include "support/Terminal.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace greeting
{

namespace
{

const std::string shellPrompt = "$ ";

// The first ```text block after the first line of the file that contains
// marker, its indentation (a block within a list item) taken off.
std::string
sessionIn(const std::string& readme, const std::string& marker)
{
    const std::string text = readFile(std::string(SOURCE_DIR) + "/" + readme);
    const std::size_t from = text.find(marker);
    const std::regex fence("\n( *)```text\n");
    std::smatch open;
    if(from == std::string::npos || !std::regex_search(text.begin() + from, text.end(), open, fence))
    {
        return "";
    }
    const std::string indent = open[1];
    std::string session;
    std::size_t at = static_cast<std::size_t>(open[0].second - text.begin());
    for(std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    {
        std::string line = text.substr(at, end - at);
        if(line.compare(0, indent.size(), indent) == 0)
        {
            line.erase(0, indent.size());
        }
        if(line == "```")
        {
            break;
        }
        session += line + "\n";
    }
    return session;
}

// The commands of the first ```sh block after the first line of the file
// that contains marker, as a user types them: each line without its comment.
std::vector<std::string>
commandsIn(const std::string& readme, const std::string& marker)
{
    const std::string text = readFile(std::string(SOURCE_DIR) + "/" + readme);
    const std::size_t from = text.find(marker);
    const std::regex fence("\n *```sh\n");
    std::smatch open;
    std::vector<std::string> commands;
    if(from == std::string::npos || !std::regex_search(text.begin() + from, text.end(), open, fence))
    {
        return commands;
    }
    const std::regex command(" *(.*?)( +#.*)?");
    std::size_t at = static_cast<std::size_t>(open[0].second - text.begin());
    for(std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    {
        const std::string line = text.substr(at, end - at);
        std::smatch m;
        if(line.find("```") != std::string::npos || !std::regex_match(line, m, command))
        {
            break;
        }
        commands.push_back(m[1]);
    }
    return commands;
}

// Terminal text as a README writes it: lines end in \n alone, without the
// shell's control sequences (which show nothing), a callback's address is
// 0xADDRESS, a grid server's name GreetingServer-N.
std::string
asWritten(const std::string& shown)
{
    std::string text;
    for(char c : shown)
    {
        if(c != '\r')
        {
            text += c;
        }
    }
    text = std::regex_replace(text, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
    text = std::regex_replace(text, std::regex("0x[0-9a-f]+"), "0xADDRESS");
    return std::regex_replace(text, std::regex("GreetingServer-[0-9]+(-[0-9]+)?"), "GreetingServer-N");
}

// One step of a session: what the terminal shows before the user types, and
// what they type (empty for the end).
struct Step
{
    std::string shown;
    std::string typed;
};

// A session's steps. What the user types is a line of the client's command
// letters, or such letters after the line's last prompt.
std::vector<Step>
stepsOf(const std::string& session)
{
    std::vector<Step> steps;
    const std::regex typed("^(.*==> )?([idsx?]+)$");
    std::size_t shownFrom = 0;
    std::size_t at = 0;
    for(std::size_t end; (end = session.find('\n', at)) != std::string::npos; at = end + 1)
    {
        std::smatch m;
        const std::string line = session.substr(at, end - at);
        if(std::regex_match(line, m, typed))
        {
            const std::size_t typedAt = at + static_cast<std::size_t>(m.position(2));
            steps.push_back({session.substr(shownFrom, typedAt - shownFrom), m[2]});
            shownFrom = end + 1;
        }
    }
    steps.push_back({session.substr(shownFrom), ""});
    return steps;
}

bool
portIsFree(int port)
{
    try
    {
        close(listenOnLoopback(port));
        return !waitForPort(port, std::chrono::milliseconds(0));
    }
    catch(const std::exception&)
    {
        return false;
    }
}

// The first of ports that is busy, or 0: the README's own ports may be
// taken by another program, and the test is then skipped with a note.
int
busyPort(const std::vector<int>& ports)
{
    for(int port : ports)
    {
        if(!portIsFree(port))
        {
            return port;
        }
    }
    return 0;
}

// Waits until the terminal shows text, as asWritten writes it.
bool
shows(Terminal& terminal, const std::string& text, std::chrono::milliseconds timeout = waitBound)
{
    return waitUntil([&] { return asWritten(terminal.screen()).find(text) != std::string::npos; }, timeout);
}

std::string
buildDir()
{
    return directoryOf(directoryOf(serverBinary()));
}

// A user's terminal in folder, with a plain prompt; the scripts use this
// build.
class UserTerminal : public Terminal
{
public:
    explicit UserTerminal(const std::string& folder, const std::string& sanitizerDir) :
        Terminal(folder, environment(sanitizerDir))
    {
    }

private:
    static std::vector<std::string> environment(const std::string& sanitizerDir)
    {
        std::vector<std::string> entries{"PS1=" + shellPrompt, "GREETING_BUILD=" + buildDir()};
        const std::string sanitizer = sanitizerOptionsIn(sanitizerDir);
        if(!sanitizer.empty())
        {
            entries.push_back("TSAN_OPTIONS=" + sanitizer);
        }
        return entries;
    }
};

// A grid server's line is relayed by another process (the script's tail of
// the servers' output), so it lands anywhere among the client's own output:
// a moment before or after the client's next prompt, or before a callback's
// fragment. A session is therefore compared as two streams: the client's
// own text, the relayed lines taken out, and the relayed lines in order.
struct Streams
{
    std::string own;
    std::string relayed;
};

Streams
apart(const std::string& text)
{
    static const std::regex line("GreetingServer-N: [^\n]*\n");
    Streams streams;
    for(std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i)
    {
        streams.relayed += i->str();
    }
    streams.own = std::regex_replace(text, line, "");
    return streams;
}

bool
startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Types command in the source folder and replays session: the terminal must
// show it, from its first line to the shell's prompt once the command ends.
void
replay(const std::string& command, const std::string& session)
{
    ASSERT_FALSE(session.empty()) << "no session in the README";
    TempDir sanitizerDir;
    chmod(sanitizerDir.path().c_str(), 0755);
    UserTerminal terminal(SOURCE_DIR, sanitizerDir.path());
    ASSERT_TRUE(shows(terminal, shellPrompt)) << terminal.screen();
    terminal.type(command + "\n");
    const std::vector<Step> steps = stepsOf(asWritten(session));
    // Where the session starts: the first thing it shows, after the command's own lines.
    const auto start = [&] { return asWritten(terminal.screen()).find(steps.front().shown); };
    // A command that ends before its session starts gives the shell's prompt back.
    const auto ended = [&] { return occurrences(asWritten(terminal.screen()), shellPrompt) > 1; };
    const bool began = waitUntil([&] { return start() != std::string::npos || ended(); }, std::chrono::minutes(3)) &&
                       start() != std::string::npos;
    // The port was free when the test began; another program (not this
    // suite's, whose README tests take turns) may have taken it since.
    static const std::regex taken("Something already listens on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch port;
    const std::string screen = asWritten(terminal.screen());
    if(!began && std::regex_search(screen, port, taken) && busyPort({std::stoi(port[1])}))
    {
        GTEST_SKIP() << "port " << port[1] << ", which the README names, was taken while the test ran: not run";
    }
    ASSERT_TRUE(began) << "the terminal never showed\n" << steps.front().shown << "\nbut\n" << terminal.screen();
    const std::size_t from = start();
    std::string expected;
    for(const Step& step : steps)
    {
        expected += step.shown;
        const bool last = step.typed.empty();
        const std::string until = last ? expected + shellPrompt : expected;
        const Streams wanted = apart(until);
        const bool shown = waitUntil(
            [&] {
                const Streams seen = apart(asWritten(terminal.screen()).substr(from));
                return startsWith(seen.own, wanted.own) && startsWith(seen.relayed, wanted.relayed);
            },
            waitBound);
        ASSERT_TRUE(shown) << "the README shows\n" << until << "\nthe terminal\n" << asWritten(terminal.screen()).substr(from);
        if(!last)
        {
            terminal.type(step.typed + "\n");
            expected += step.typed + "\n";
        }
    }
}

TEST(DocsTest, QuickStartShowsTheReadmesSession)
{
    if(const int busy = busyPort({10000}))
    {
        GTEST_SKIP() << "port " << busy << ", which the README names, is busy: not run";
    }
    // The quick start's first command shows the session; its second runs
    // this suite.
    const std::vector<std::string> commands = commandsIn("README.md", "## Quick start");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1], "./test.sh") << "the quick start no longer runs the tests with ./test.sh";
    replay(commands[0], sessionIn("README.md", "## Quick start"));
}

TEST(DocsTest, GridShowsItsReadmesSession)
{
    if(std::system("command -v icegridnode icegridregistry icegridadmin >/dev/null") != 0)
    {
        GTEST_SKIP() << "the grid packages (zeroc-icegrid, zeroc-ice-utils) are not installed";
    }
    if(const int busy = busyPort({4061}))
    {
        GTEST_SKIP() << "port " << busy << ", which the README names, is busy: not run";
    }
    const std::vector<std::string> commands = commandsIn("grid/README.md", "# The grid on loopback");
    ASSERT_EQ(commands.size(), 1u);
    replay(commands[0], sessionIn("grid/README.md", "grid/run.sh [PORT [PER_NODE]]"));
}

// Running by hand: the two commands, each in a terminal of its own, in the
// source folder with its build/ beside it.
TEST(DocsTest, RunningByHandGreetsAndStops)
{
    if(const int busy = busyPort({10000}))
    {
        GTEST_SKIP() << "port " << busy << ", which the README names, is busy: not run";
    }
    // One command for each terminal, as the README writes them.
    const std::vector<std::string> commands = commandsIn("README.md", "## Running by hand");
    ASSERT_EQ(commands.size(), 2u);
    TempDir folder;
    ASSERT_EQ(symlink(buildDir().c_str(), (folder.path() + "/build").c_str()), 0);
    TempDir sanitizerDir;
    chmod(sanitizerDir.path().c_str(), 0755);
    UserTerminal one(folder.path(), sanitizerDir.path());
    UserTerminal two(folder.path(), sanitizerDir.path());
    ASSERT_TRUE(shows(one, shellPrompt) && shows(two, shellPrompt));
    one.type(commands[0] + "\n");
    ASSERT_TRUE(waitForPort(10000, waitBound)) << one.screen();
    two.type(commands[1] + "\n");
    // The client's help, as the quick start shows it.
    const std::string session = sessionIn("README.md", "## Quick start");
    const std::string help = session.substr(0, session.find("==> ") + 4);
    ASSERT_FALSE(help.empty());
    ASSERT_TRUE(shows(two, help)) << two.screen();
    two.type("i\n");
    EXPECT_TRUE(shows(one, "Hello World!\n")) << one.screen();
    two.type("s\n");
    EXPECT_TRUE(shows(one, "Shutting down...\n" + shellPrompt)) << one.screen();
    two.type("x\n");
    EXPECT_TRUE(shows(two, "==> x\n" + shellPrompt)) << two.screen();
}

// From a browser: the page at the addresses the README names, greetings over
// the WebSocket endpoint shown in the terminal, Ctrl-C stops both.
TEST(DocsTest, FromABrowserServesThePageWhereTheReadmeSays)
{
    struct stat page;
    if(stat((buildDir() + "/web/page/index.html").c_str(), &page) != 0)
    {
        GTEST_SKIP() << "the web page is not built (it needs npm and slice2js)";
    }
    if(const int busy = busyPort({10000, 10002, 8080}))
    {
        GTEST_SKIP() << "port " << busy << ", which the README names, is busy: not run";
    }
    // The command as the README gives it, and the page's addresses.
    const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(readme, said,
                                  std::regex("`([^`]+)` serves the page on loopback: open\n`http://localhost:8080/` or "
                                             "`http://127.0.0.1:8080/`")))
        << "the README no longer names the page's addresses as this test knows them";
    const std::string command = said[1];
    TempDir sanitizerDir;
    chmod(sanitizerDir.path().c_str(), 0755);
    UserTerminal terminal(SOURCE_DIR, sanitizerDir.path());
    ASSERT_TRUE(shows(terminal, shellPrompt));
    terminal.type(command + "\n");
    ASSERT_TRUE(shows(terminal, "Open http://127.0.0.1:8080/ in a browser (or http://localhost:8080/).", std::chrono::minutes(3)))
        << terminal.screen();
    const HttpResponse index = httpRequest(8080, "GET", "/");
    EXPECT_EQ(index.status, 200);
    {
        Ice::CommunicatorPtr caller = testCommunicator(Layers().set("Hello.Proxy", "hello:ws -h 127.0.0.1 -p 10002"));
        const Ice::ByteSeq bytes(16);
        EXPECT_NO_THROW(helloProxy(caller)->sayHello(0, std::make_pair(bytes.data(), bytes.data() + bytes.size())));
        caller->destroy();
    }
    EXPECT_TRUE(shows(terminal, "Hello World!\n")) << terminal.screen();
    terminal.type("\x03");
    EXPECT_TRUE(shows(terminal, "^C" + shellPrompt)) << terminal.screen();
    EXPECT_TRUE(waitUntil([] { return portIsFree(8080) && portIsFree(10002) && portIsFree(10000); }, waitBound));
}

}

}
