// The one-command scripts as a user runs them, in a terminal window that is
// closed in the middle of a session: they stop everything they started and
// leave no folder behind.

#include "support/Caller.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/ProcessTable.h"
#include "support/Sanitizer.h"
#include "support/Terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace greeting
{

namespace
{

std::vector<std::string>
entriesOf(const std::string& path)
{
    std::vector<std::string> entries;
    DIR* d = opendir(path.c_str());
    for(dirent* e = d ? readdir(d) : nullptr; e; e = readdir(d))
    {
        if(std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        {
            entries.push_back(e->d_name);
        }
    }
    if(d)
    {
        closedir(d);
    }
    return entries;
}

struct Script
{
    const char* name;
    const char* command;   // relative to the source folder, before the port
    const char* portOption; // what comes before the port
    bool needsGrid;
    // A session with the web page instead of the client: its delayed
    // greeting comes from the test, over the page's WebSocket endpoint.
    bool web;
    // How the terminal shows the server's line for the client's "i" (none
    // for the page's session).
    const char* helloLine;
};

void
PrintTo(const Script& s, std::ostream* os)
{
    *os << s.command;
}

// Whether the client that a session started (a process whose environment
// names the session's folder) has its greetings, count of them, in a server.
bool
greetingsDelivered(const std::string& folder, int count)
{
    for(const std::string& process : processesMentioning(folder))
    {
        const std::string::size_type program = process.find(": ") + 2;
        const std::string::size_type end = process.find(' ', program);
        const std::string name = process.substr(program, end == std::string::npos ? end : end - program);
        if(name.size() >= 6 && name.compare(name.size() - 6, 6, "client") == 0)
        {
            return deliveredBy(std::stoi(process), static_cast<long long>(count) * greetingPayloadSize);
        }
    }
    return false;
}

class SessionTest : public ::testing::TestWithParam<Script>
{
};

TEST_P(SessionTest, AClosedTerminalLeavesNothingBehind)
{
    if(GetParam().needsGrid && std::system("command -v icegridnode icegridregistry icegridadmin >/dev/null") != 0)
    {
        GTEST_SKIP() << "the grid packages (zeroc-icegrid, zeroc-ice-utils) are not installed";
    }
    const std::string build = directoryOf(directoryOf(serverBinary()));
    struct stat page;
    if(GetParam().web && stat((build + "/web/page/index.html").c_str(), &page) != 0)
    {
        GTEST_SKIP() << "the web page is not built (it needs npm and slice2js)";
    }
    // A script's temporary folder goes here, where the grid's servers can
    // reach it as they would in /tmp. Every process a session starts has it
    // in its environment.
    TempDir tmp;
    chmod(tmp.path().c_str(), 0755);
    TempDir sanitizerDir;
    chmod(sanitizerDir.path().c_str(), 0755);
    const int port = freePort();
    const auto leftovers = [&] { return processesMentioning(tmp.path()); };
    {
        std::vector<std::string> environment{"TMPDIR=" + tmp.path(),
                                             "GREETING_BUILD=" + build};
        const std::string sanitizer = sanitizerOptionsIn(sanitizerDir.path());
        if(!sanitizer.empty())
        {
            environment.push_back("TSAN_OPTIONS=" + sanitizer);
        }
        Terminal terminal(tmp.path(), environment);
        terminal.type(std::string(SOURCE_DIR) + "/" + GetParam().command + " " + GetParam().portOption +
                      std::to_string(port) + "\n");
        Ice::CommunicatorPtr caller;
        Demo::HelloPrx hello;
        std::vector<Ice::AsyncResultPtr> waiting;
        if(GetParam().web)
        {
            ASSERT_TRUE(terminal.waitFor("Open http://127.0.0.1:", waitBound)) << terminal.screen();
            caller = testCommunicator(Layers().set("Hello.Proxy", "hello:ws -h 127.0.0.1 -p " + std::to_string(port)));
            hello = helloProxy(caller);
            waiting = startWaitingGreetings(hello, 1);
        }
        else
        {
            ASSERT_TRUE(terminal.waitFor("==> ", waitBound)) << terminal.screen();
            // The server's lines are shown where the client runs, as they come.
            terminal.type("i\n");
            ASSERT_TRUE(terminal.waitFor("Hello World!\r\n", waitBound)) << terminal.screen();
            EXPECT_TRUE(std::regex_search(terminal.screen(), std::regex(GetParam().helloLine))) << terminal.screen();
            terminal.type("d\n");
            ASSERT_TRUE(terminal.waitFor("AMI_Hello_sayHelloI ctor", waitBound)) << terminal.screen();
            // Both greetings' bytes in a server: its delayed greeting waits there.
            EXPECT_TRUE(waitUntil([&] { return greetingsDelivered(tmp.path(), 2); }, waitBound));
        }

        terminal.hangUp();
        EXPECT_TRUE(terminal.waitForShell(waitBound));
        for(const Ice::AsyncResultPtr& greeting : waiting)
        {
            // The server was stopped in order.
            EXPECT_THROW(hello->end_sayHello(greeting), Demo::RequestCanceledException);
        }
        if(caller)
        {
            caller->destroy();
        }
        EXPECT_TRUE(waitUntil([&] { return leftovers().empty(); }, waitBound))
            << "left behind:\n" << ::testing::PrintToString(leftovers());
    }
    EXPECT_FALSE(waitForPort(port, std::chrono::milliseconds(100))) << "something still listens";
    EXPECT_EQ(entriesOf(tmp.path()), std::vector<std::string>()) << "a temporary folder is left";

    // Whatever a failed run left is stopped here.
    for(int pid : pidsMentioning(tmp.path()))
    {
        kill(pid, SIGKILL);
    }
}

// A second --port would silently win over the first: refused, before
// anything is built or started.
TEST(SessionRunScriptTest, RefusesASecondPort)
{
    const std::string command = std::string(SOURCE_DIR) + "/run.sh --port 10005 --port 10006 2>&1";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string printed;
    char buffer[256];
    for(std::size_t n; (n = fread(buffer, 1, sizeof(buffer), run)) > 0;)
    {
        printed.append(buffer, n);
    }
    const int status = pclose(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(printed.find("run.sh: --port given twice\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("usage: "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Building"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SessionTest,
                         ::testing::Values(Script{"Demo", "run.sh", "--port ", false, false, "\nHello World!\r\n"},
                                           Script{"Web", "run.sh --web", "--port ", false, true, ""},
                                           // Each line marked with the server that wrote it.
                                           Script{"Grid", "grid/run.sh", "", true, false,
                                                  "GreetingServer-[0-9]+(-[0-9]+)?: Hello World!\r\n"}),
                         [](const ::testing::TestParamInfo<Script>& info) { return info.param.name; });

}

}
