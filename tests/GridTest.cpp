// The unchanged programs on the middleware's grid: a registry and two nodes
// on loopback, the server deployed as two replicas behind one well-known
// object, clients that find it through the registry.

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace
{

const std::chrono::seconds bound(30);

std::string
directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// The processes whose command line mentions text.
std::vector<std::string>
processesMentioning(const std::string& text)
{
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    for(dirent* e = proc ? readdir(proc) : nullptr; e; e = readdir(proc))
    {
        std::string cmdline = readFile(std::string("/proc/") + e->d_name + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if(cmdline.find(text) != std::string::npos)
        {
            found.push_back(std::string(e->d_name) + ": " + cmdline);
        }
    }
    if(proc)
    {
        closedir(proc);
    }
    return found;
}

class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(std::system("command -v icegridnode icegridregistry icegridadmin >/dev/null") != 0)
        {
            GTEST_SKIP() << "the grid packages (zeroc-icegrid, zeroc-ice-utils) are not installed";
        }
        port = freePort();
        clientSettings.write("port", "Ice.Default.Locator=GreetingGrid/Locator:tcp -h 127.0.0.1 -p " +
                                         std::to_string(port) + "\n");
        const std::string start = grid() + " start " + data.path() + " " + std::to_string(port) + " " +
                                  directoryOf(serverBinary()) + " >" + data.path() + "/start.log 2>&1";
        started = true;
        ASSERT_EQ(std::system(start.c_str()), 0) << readFile(data.path() + "/start.log");
    }

    void TearDown() override
    {
        if(started)
        {
            std::system((grid() + " stop " + data.path()).c_str());
            EXPECT_EQ(processesMentioning(data.path()), std::vector<std::string>()) << "left behind";
        }
    }

    static std::string grid()
    {
        return std::string(SOURCE_DIR) + "/deploy/grid/grid.sh";
    }

    // The real client with the shipped grid configuration, this test's registry on top.
    std::unique_ptr<Process> client()
    {
        return std::unique_ptr<Process>(new Process(
            {clientBinary(), "--Ice.Config=" + directoryOf(clientBinary()) + "/config.client.grid," +
                                 clientSettings.path() + "/port"},
            directoryOf(clientBinary())));
    }

    // Runs a client session with the whole input and returns its standard error.
    std::string session(const std::string& input)
    {
        const auto c = client();
        c->write(input);
        c->closeInput();
        EXPECT_EQ(c->wait(bound), 0) << c->err();
        return c->err();
    }

    std::string output(int replica)
    {
        return readFile(data.path() + "/output/GreetingServer-" + std::to_string(replica) + ".out");
    }

    TempDir data;
    TempDir clientSettings;
    int port = 0;
    bool started = false;
};

TEST_F(GridTest, GreetingsThroughTheRegistryAreSpreadOverBothReplicas)
{
    for(int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(session("i\n"), "");
    }
    EXPECT_GE(occurrences(output(1), "Hello World!\n"), 1);
    EXPECT_GE(occurrences(output(2), "Hello World!\n"), 1);
    EXPECT_EQ(occurrences(output(1) + output(2), "Hello World!\n"), 4);
}

TEST_F(GridTest, DelayedGreetingThroughTheRegistry)
{
    const auto c = client();
    c->write("d\n");
    // The destructor's fragment shows once answered, with a later prompt.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while(c->out().find("AMI_Hello_sayHelloI dtor") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        c->write("?\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    c->write("x\n");
    EXPECT_EQ(c->wait(bound), 0);
    EXPECT_EQ(c->err(), "");
    EXPECT_EQ(occurrences(output(1) + output(2), "Belated Hello World!\n"), 1);
}

TEST_F(GridTest, AReplicaThatIsShutDownCancelsWhatWaitsAndTheNextGreetingIsAnswered)
{
    const auto c = client();
    c->write("d\ns\n");
    // The cancellation may come after the answer to the shutdown: wait for it before leaving.
    EXPECT_TRUE(c->waitForErr("RequestCanceledException", bound)) << c->err();
    c->write("x\n");
    EXPECT_EQ(c->wait(bound), 0);
    EXPECT_EQ(c->err().find("sayHello AMI call failed:\n"), 0u) << c->err();

    // Either the node starts the stopped replica again, or the other one answers.
    EXPECT_EQ(session("i\n"), "");
    EXPECT_EQ(session("i\n"), "");
    EXPECT_EQ(occurrences(output(1) + output(2), "Shutting down...\n"), 1);
    EXPECT_EQ(occurrences(output(1) + output(2), "Hello World!\n"), 2);
}

}
