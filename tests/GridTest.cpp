// The unchanged programs on the middleware's grid: a registry and two nodes
// on loopback, the server deployed as replicas behind one well-known object
// (one on each node, or several), clients that find it through the registry.

#include "support/Caller.h"
#include "support/Grid.h"
#include "support/Network.h"
#include "support/PipeliningCaller.h"
#include "support/Process.h"
#include "support/ProcessTable.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

namespace
{

// The user id a process runs as.
unsigned
uidOf(int pid)
{
    std::ifstream status(("/proc/" + std::to_string(pid) + "/status").c_str());
    std::string key;
    unsigned uid = 0;
    while(status >> key && key != "Uid:")
    {
    }
    status >> uid;
    return uid;
}

class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(!gridPackagesInstalled())
        {
            GTEST_SKIP() << "the grid packages (zeroc-icegrid, zeroc-ice-utils) are not installed";
        }
        // The program comes from a folder that only its owner can enter, as
        // in a clone in root's home: the grid must not depend on others
        // reaching it.
        chmod(privateServerDir.path().c_str(), 0700);
        for(const char* file : {"server", "config.server"})
        {
            const std::string copy = "cp " + directoryOf(serverBinary()) + "/" + file + " " + privateServerDir.path();
            ASSERT_EQ(std::system(copy.c_str()), 0);
        }
        grid = std::make_unique<LoopbackGrid>(privateServerDir.path(), serversPerNode());
        ASSERT_TRUE(grid->up()) << grid->startLog();
    }

    void TearDown() override
    {
        if(grid)
        {
            ASSERT_EQ(grid->stop(), 0);
            EXPECT_EQ(processesMentioning(grid->folder()), std::vector<std::string>()) << "left behind";
        }
    }

    // One server on each node, GreetingServer-1 on node1 and GreetingServer-2
    // on node2, whatever the machine's cores.
    virtual std::string serversPerNode() const { return "1"; }

    int stopGrid() { return grid->stop(); }

    Layers gridLayers() const { return grid->clientLayers(); }

    // The locator of the grid's client configuration, with this test's registry.
    std::string gridLocator() const
    {
        return gridLayers().apply(clientFile("config.client"), "Hello.Proxy")->getProperty("Ice.Default.Locator");
    }

    // Runs a client session with the whole input and returns its standard error.
    std::string session(const std::string& input)
    {
        ClientProgram c(gridLayers());
        EXPECT_EQ(c.runWith(input, waitBound), 0) << c.err();
        return c.err();
    }

    std::string output(int replica) { return grid->output("GreetingServer-" + std::to_string(replica)); }

    // One command of the grid's administration tool; its output.
    std::string admin(const std::string& command)
    {
        const Shell result = grid->admin(command);
        EXPECT_EQ(result.status, 0) << command << ": " << result.output;
        return result.output;
    }

    int serverPid(const std::string& server) { return std::stoi(admin("server pid " + server)); }
    int serverPid(int replica) { return serverPid("GreetingServer-" + std::to_string(replica)); }

    // A caller of the test's own that finds the replicas through the registry.
    Ice::CommunicatorPtr caller()
    {
        return testCommunicator(gridLayers());
    }

    // Starts greetings on one replica that wait far longer than any test
    // runs, each bounded by an invocation time-out, and returns once the
    // replica has queued them all.
    std::vector<Ice::AsyncResultPtr> waitingGreetings(const Ice::CommunicatorPtr& communicator, int replica, int count)
    {
        return startWaitingGreetings(
            Demo::HelloPrx::uncheckedCast(
                communicator->stringToProxy("hello@GreetingServer-" + std::to_string(replica) + ".Hello")
                    ->ice_invocationTimeout(static_cast<int>(std::chrono::milliseconds(waitBound).count()))),
            count);
    }

    static void expectAllCanceled(const std::vector<Ice::AsyncResultPtr>& results)
    {
        for(const auto& r : results)
        {
            EXPECT_THROW(Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r),
                         Demo::RequestCanceledException);
        }
    }

    TempDir privateServerDir;
    std::unique_ptr<LoopbackGrid> grid;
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
    ClientProgram c(gridLayers());
    c.write("d\n");
    // The destructor's fragment shows once answered, with a later prompt.
    EXPECT_TRUE(c.promptUntil("AMI_Hello_sayHelloI dtor", waitBound)) << c.out();
    EXPECT_EQ(c.runWith("x\n", waitBound), 0);
    EXPECT_EQ(c.err(), "");
    EXPECT_EQ(occurrences(output(1) + output(2), "Belated Hello World!\n"), 1);
}

TEST_F(GridTest, AReplicaThatIsShutDownCancelsWhatWaitsAndTheNextGreetingIsAnswered)
{
    ClientProgram c(gridLayers());
    c.write("d\ns\n");
    // The cancellation may come after the answer to the shutdown: wait for it before leaving.
    EXPECT_TRUE(c.waitForErr("RequestCanceledException", waitBound)) << c.err();
    EXPECT_EQ(c.runWith("x\n", waitBound), 0);
    EXPECT_EQ(c.err().find("sayHello AMI call failed:\n"), 0u) << c.err();

    // Either the node starts the stopped replica again, or the other one answers.
    EXPECT_EQ(session("i\n"), "");
    EXPECT_EQ(session("i\n"), "");
    EXPECT_EQ(occurrences(output(1) + output(2), "Shutting down...\n"), 1);
    EXPECT_EQ(occurrences(output(1) + output(2), "Hello World!\n"), 2);
}

// Run by root, the grid's servers run as an account of their own, which the
// grid makes: neither root nor nobody, whom other services share.
TEST_F(GridTest, ServersRunAsAnAccountOfTheirOwnWhenTheNodeRunsAsRoot)
{
    if(geteuid() != 0)
    {
        GTEST_SKIP() << "a node not run by root starts its servers as its own user";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodys = nobody->pw_uid; // getpwnam's next call overwrites what it returned
    const passwd* account = getpwnam("greeting-grid");
    ASSERT_NE(account, nullptr) << grid->startLog();
    EXPECT_NE(account->pw_uid, 0u);
    EXPECT_NE(account->pw_uid, nobodys);
    for(int replica : {1, 2})
    {
        EXPECT_EQ(uidOf(serverPid(replica)), account->pw_uid) << replica;
    }
}

// Every key of the grid is readable by its own holder alone, the servers'
// key by the servers' account: a process of another unprivileged account
// (nobody) reads none, and cannot reach the servers that hold theirs (signal
// them, read their environment). (With the servers run as nobody,
// any process of nobody read replica.key, replaced a replica's endpoints
// with a listener of its own, and set a false process proxy.)
TEST_F(GridTest, NoOtherAccountReadsTheKeysOrReachesTheServers)
{
    if(geteuid() != 0)
    {
        GTEST_SKIP() << "another local account takes root to play";
    }
    const std::string asNobody = "runuser -u nobody -- ";
    const Shell found = shell("find " + grid->folder() + " -name '*.key'");
    ASSERT_EQ(found.status, 0) << found.output;
    std::istringstream keys(found.output);
    std::string key;
    int count = 0;
    while(std::getline(keys, key))
    {
        ++count;
        EXPECT_NE(shell(asNobody + "cat " + key).status, 0) << key;
    }
    EXPECT_GE(count, 6) << found.output; // the authority's, two registries', two nodes', the servers'

    const std::string serversKey = grid->folder() + "/server/certs/replica.key";
    struct stat held;
    ASSERT_EQ(stat(serversKey.c_str(), &held), 0);
    EXPECT_EQ(held.st_uid, uidOf(serverPid(1)));
    EXPECT_EQ(held.st_mode & 0777, 0600u);
    for(int replica : {1, 2})
    {
        const std::string pid = std::to_string(serverPid(replica));
        EXPECT_NE(shell(asNobody + "kill -0 " + pid).status, 0) << replica;
        EXPECT_NE(shell(asNobody + "cat /proc/" + pid + "/environ").status, 0) << replica;
    }
    // The servers still serve.
    EXPECT_EQ(session("i\n"), "");
}

// Where the grid's servers write their output belongs to their account, and
// no other local user may write there: a link planted under the name of a
// server the operator adds later would make that server append its lines to
// a file of its account's, and a read-only file would keep it from starting.
TEST_F(GridTest, NoOtherUserCanPlantAnythingWhereTheServersWrite)
{
    if(geteuid() != 0)
    {
        GTEST_SKIP() << "another local user takes root to play";
    }
    const passwd* stranger = getpwnam("daemon");
    ASSERT_NE(stranger, nullptr);
    const std::string outputs = grid->folder() + "/output";
    struct stat folder;
    ASSERT_EQ(stat(outputs.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, uidOf(serverPid(1))) << "the servers' account";
    EXPECT_NE(folder.st_uid, stranger->pw_uid);
    const std::string asStranger = "runuser -u " + std::string(stranger->pw_name) + " -- ";
    ASSERT_EQ(shell(asStranger + "test -x " + outputs).status, 0) << "the stranger must reach the folder";

    const struct
    {
        const char* what;
        std::string command;
        const char* planted; // what it would leave, relative to the folder
    } plants[] = {
        {"a link under the name of a server yet to come",
         "ln -s " + grid->folder() + "/registry.cfg " + outputs + "/GreetingServer-3.out", "GreetingServer-3.out"},
        {"a read-only file under that name", "umask 222 && : > " + outputs + "/GreetingServer-3.err",
         "GreetingServer-3.err"},
        {"a running server's output replaced", "rm -f " + outputs + "/GreetingServer-1.out && ln -s /dev/null " +
                                                   outputs + "/GreetingServer-1.out",
         nullptr},
        {"lines added to a running server's output", "echo forged >> " + outputs + "/GreetingServer-1.out", nullptr},
    };
    for(const auto& p : plants)
    {
        SCOPED_TRACE(p.what);
        const Shell result = shell(asStranger + "sh -c '" + p.command + "'");
        EXPECT_NE(result.status, 0) << result.output;
        struct stat planted;
        if(p.planted)
        {
            EXPECT_NE(lstat((outputs + "/" + p.planted).c_str(), &planted), 0) << p.planted;
        }
    }
    struct stat own;
    ASSERT_EQ(lstat((outputs + "/GreetingServer-1.out").c_str(), &own), 0);
    EXPECT_TRUE(S_ISREG(own.st_mode));

    // The servers go on writing there.
    session("i\ni\n");
    EXPECT_EQ(occurrences(output(1) + output(2), "Hello World!\n"), 2);
    EXPECT_EQ(output(1).find("forged"), std::string::npos);
}

// Each way in which the grid stops a replica cancels the greetings waiting
// on it, and the replica's process ends.
struct GridStop
{
    const char* name;
    const char* command;
};

void
PrintTo(const GridStop& stop, std::ostream* os)
{
    *os << stop.command;
}

class GridStopTest : public GridTest, public ::testing::WithParamInterface<GridStop>
{
};

TEST_P(GridStopTest, CancelsWhatWaitsAndTheServerEnds)
{
    const Ice::CommunicatorPtr communicator = caller();
    const auto waiting = waitingGreetings(communicator, 1, 20);
    const int pid = serverPid(1);

    admin(GetParam().command);
    expectAllCanceled(waiting);
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, waitBound)) << "the replica still runs";
    communicator->destroy();
}

INSTANTIATE_TEST_SUITE_P(Ways, GridStopTest,
                         ::testing::Values(GridStop{"ServerStop", "server stop GreetingServer-1"},
                                           GridStop{"NodeShutdown", "node shutdown node1"}),
                         [](const ::testing::TestParamInfo<GridStop>& info) { return info.param.name; });

// What grid.sh stop's last step says of each server that outlived its node,
// before it stops the server itself.
const char* const outlivedItsNode = "outlived its node";

// Each node stops its own servers as the grid stops, through their Process
// facet: what waits on them is cancelled by that stop. Were the nodes killed
// instead, the script's last step would still stop the servers they left,
// and the greetings would still be cancelled; only what it says tells.
TEST_F(GridTest, StoppingTheGridCancelsWhatWaitsOnEveryReplica)
{
    const Ice::CommunicatorPtr communicator = caller();
    auto waiting = waitingGreetings(communicator, 1, 10);
    const auto more = waitingGreetings(communicator, 2, 10);
    waiting.insert(waiting.end(), more.begin(), more.end());
    const int pids[] = {serverPid(1), serverPid(2)};

    EXPECT_EQ(stopGrid(), 0);
    EXPECT_EQ(grid->stopLog().find(outlivedItsNode), std::string::npos)
        << "a node left its server to the script's last step:\n" << grid->stopLog();
    expectAllCanceled(waiting);
    for(int pid : pids)
    {
        EXPECT_FALSE(alive(pid)) << pid;
    }
    communicator->destroy();
}

// A replica runs with the middleware's administration on (its node's
// Process facet, and the middleware's metrics with it), which stands between
// the middleware and the server's observer of its connections: a caller
// that pipelines pings and never reads a reply is still cut off at the
// bound, and the greetings that another caller has waiting there are
// untouched, until the grid stops and cancels them.
TEST_F(GridTest, AReplicaClosesAConnectionThatLeavesItsRepliesUnread)
{
    const Ice::CommunicatorPtr communicator = caller();
    const auto waiting = waitingGreetings(communicator, 1, 3);
    const std::string endpoints = admin("adapter endpoints GreetingServer-1.Hello");
    const int port = std::stoi(endpoints.substr(endpoints.find(" -p ") + 4));
    {
        PipeliningCaller flood(port, PipeliningCaller::Reading::Never, 0);
        // By the bound, before the endpoint's -t would cut it: that comes 10 s
        // after the replica's first write that the kernel did not take, which
        // is later than the flood's start.
        EXPECT_TRUE(flood.sent(std::chrono::seconds(8)));
        EXPECT_TRUE(flood.cut());
    }
    const std::string err = grid->folder() + "/output/GreetingServer-1.err";
    EXPECT_TRUE(waitUntil([&] { return readFile(err).find("closed 1 connection forcefully whose caller left replies unread") != std::string::npos; }, waitBound))
        << readFile(err);
    for(const auto& r : waiting)
    {
        EXPECT_FALSE(r->isCompleted());
    }
    const Ice::Byte none = 0;
    EXPECT_NO_THROW(Demo::HelloPrx::uncheckedCast(communicator->stringToProxy("hello@GreetingServer-1.Hello"))
                        ->sayHello(0, std::make_pair(&none, &none)));
    EXPECT_EQ(stopGrid(), 0);
    expectAllCanceled(waiting);
    communicator->destroy();
}

// The registry's view of each replica: the endpoints it hands out carry the
// stall bound, as config.server's do.
TEST_F(GridTest, EveryReplicaPublishesTheStallBound)
{
    for(int replica : {1, 2})
    {
        SCOPED_TRACE(replica);
        // "dummy -t -e 1.0:tcp -h 127.0.0.1 -p 4711 -t 10000": the endpoints after the first colon.
        const std::string proxy = admin("adapter endpoints GreetingServer-" + std::to_string(replica) + ".Hello");
        std::istringstream endpoints(proxy.substr(0, proxy.find('\n')));
        std::string e;
        std::getline(endpoints, e, ':');
        int count = 0;
        while(std::getline(endpoints, e, ':'))
        {
            ++count;
            EXPECT_TRUE(carriesStallBound(e)) << e;
        }
        EXPECT_GT(count, 0) << proxy;
    }
}

// Another local user, who reaches every port of the grid but holds none of
// its keys, stops both replicas (anyone local may) and then tries to put an
// object of its own in their place through the registry. Every registration
// is refused, and the real client's greetings and shutdown reach a real
// replica. (tests/hosts/Stranger.cpp; it holds its object until its input
// ends.)
TEST_F(GridTest, AStrangerCannotTakeTheReplicasPlace)
{
    const std::string certs = grid->folder() + "/certs";
    const std::string tls = "--Ice.Plugin.IceSSL=IceSSL:createIceSSL --IceSSL.DefaultDir=" + certs + " --IceSSL.CAs=ca.pem";
    const struct
    {
        const char* name;
        std::string settings;
    } strangers[] = {
        {"no TLS", ""},
        {"TLS without a certificate", tls},
        {"another authority's certificate", tls + " --IceSSL.CertFile=other-client.pem --IceSSL.KeyFile=other-client.key"},
        {"a client's certificate of the grid's authority", tls + " --IceSSL.CertFile=client.pem --IceSSL.KeyFile=client.key"},
    };
    std::vector<std::unique_ptr<Process>> holding;
    for(const auto& s : strangers)
    {
        std::vector<std::string> argv = {STRANGER_BINARY, "127.0.0.1", "--stop",
                                         "--Ice.Config=" + clientFile("config.client") + "," + clientFile("config.client.grid"),
                                         "--Ice.Default.Locator=" + gridLocator()};
        std::istringstream settings(s.settings);
        for(std::string setting; settings >> setting;)
        {
            argv.push_back(setting);
        }
        holding.push_back(std::make_unique<Process>(argv, "/"));
        EXPECT_TRUE(holding.back()->waitForOut("holding\n", waitBound)) << s.name << ": " << holding.back()->out()
                                                                     << holding.back()->err();
    }

    const std::string before = output(1) + output(2);
    ClientProgram c(gridLayers());
    c.write("i\nd\n");
    EXPECT_TRUE(c.promptUntil("AMI_Hello_sayHelloI dtor", waitBound)) << c.out();
    EXPECT_EQ(c.runWith("s\n", waitBound), 0);
    EXPECT_EQ(c.err(), "");
    const std::string during = output(1) + output(2);
    // ("Belated Hello World!" holds "Hello World!" too.)
    EXPECT_EQ(occurrences(during, "Hello World!\n") - occurrences(before, "Hello World!\n"), 2);
    EXPECT_EQ(occurrences(during, "Belated Hello World!\n"), 1);
    EXPECT_EQ(occurrences(during, "Shutting down...\n") - occurrences(before, "Shutting down...\n"), 1);

    for(std::size_t i = 0; i < holding.size(); ++i)
    {
        SCOPED_TRACE(strangers[i].name);
        Process& stranger = *holding[i];
        stranger.closeInput();
        ASSERT_EQ(stranger.wait(waitBound), 0) << stranger.err();
        const std::string out = stranger.out();
        // It could stop the replicas, as any local caller can.
        EXPECT_NE(out.find("shutdown GreetingServer-1.Hello: accepted\n"), std::string::npos) << out;
        EXPECT_NE(out.find("shutdown GreetingServer-2.Hello: accepted\n"), std::string::npos) << out;
        // Five registrations: each adapter replicated and alone, and the server's Process.
        std::istringstream lines(out);
        int registrations = 0;
        for(std::string line; std::getline(lines, line);)
        {
            if(line.compare(0, 3, "set") == 0)
            {
                ++registrations;
                EXPECT_NE(line.find(": refused "), std::string::npos) << line;
            }
        }
        EXPECT_EQ(registrations, 5) << out;
        EXPECT_EQ(out.find("impostor: greeted"), std::string::npos) << out;
    }
}

// A replica that stops leaves its port free, and another local user takes
// it with an object of its own: the client's next greetings still go to a
// replica that the registry knows, not to what answers on the old port.
TEST_F(GridTest, WhoTakesAStoppedReplicasPortGetsNoGreeting)
{
    ClientProgram c(gridLayers());
    c.write("i\n");
    ASSERT_TRUE(waitUntil([&] { return occurrences(output(1) + output(2), "Hello World!\n") == 1; }, waitBound));
    const int used = occurrences(output(1), "Hello World!\n") == 1 ? 1 : 2;
    const std::string endpoints = admin("adapter endpoints GreetingServer-" + std::to_string(used) + ".Hello");
    const int port = std::stoi(endpoints.substr(endpoints.find(" -p ") + 4));

    const int pid = serverPid(used);
    const Ice::CommunicatorPtr communicator = caller();
    Demo::HelloPrx::uncheckedCast(
        communicator->stringToProxy("hello@GreetingServer-" + std::to_string(used) + ".Hello"))
        ->shutdown();
    communicator->destroy();
    ASSERT_TRUE(waitUntil([&] { return !alive(pid); }, waitBound));
    Process squatter({STRANGER_BINARY, "127.0.0.1 -p " + std::to_string(port),
                      "--Ice.Config=" + clientFile("config.client") + "," + clientFile("config.client.grid"),
                      "--Ice.Default.Locator=" + gridLocator()},
                     "/");
    ASSERT_TRUE(squatter.waitForOut("holding\n", waitBound)) << squatter.out() << squatter.err();

    const int before = occurrences(output(1) + output(2), "Hello World!\n");
    c.write("i\n");
    EXPECT_TRUE(waitUntil([&] { return occurrences(output(1) + output(2), "Hello World!\n") == before + 1; }, waitBound));
    EXPECT_EQ(c.runWith("x\n", waitBound), 0);
    EXPECT_EQ(c.err(), "");
    squatter.closeInput();
    EXPECT_EQ(squatter.wait(waitBound), 0);
    EXPECT_EQ(squatter.out().find("impostor: greeted"), std::string::npos) << squatter.out();
}

TEST_F(GridTest, StoppingTheGridStopsAServerWhoseNodeWasKilled)
{
    const Ice::CommunicatorPtr communicator = caller();
    const auto waiting = waitingGreetings(communicator, 1, 5);
    const int pid = serverPid(1);
    const int node = std::stoi(readFile(grid->folder() + "/node1.pid"));
    ASSERT_EQ(kill(node, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !alive(node); }, waitBound));

    EXPECT_EQ(stopGrid(), 0);
    // The last step stopped it, and said so of that server alone.
    EXPECT_EQ(occurrences(grid->stopLog(), outlivedItsNode), 1) << grid->stopLog();
    EXPECT_NE(grid->stopLog().find("pid " + std::to_string(pid) + " " + outlivedItsNode), std::string::npos)
        << grid->stopLog();
    expectAllCanceled(waiting);
    EXPECT_FALSE(alive(pid));
    communicator->destroy();
}

// The grid scaled out: several servers on each node, all replicas of the one
// object, as a node with more processors runs it by default.
class GridScaledTest : public GridTest
{
protected:
    std::string serversPerNode() const override { return "3"; }

    static std::vector<std::string> scaledServers()
    {
        return {"GreetingServer-1", "GreetingServer-1-2", "GreetingServer-1-3",
                "GreetingServer-2", "GreetingServer-2-2", "GreetingServer-2-3"};
    }

    // How many immediate greetings each server has answered.
    std::map<std::string, int> greetingsByServer()
    {
        std::map<std::string, int> greetings;
        for(const auto& server : scaledServers())
        {
            greetings[server] = occurrences(grid->output(server), "Hello World!\n");
        }
        return greetings;
    }

    static std::map<std::string, int> eachServer(int greetings)
    {
        std::map<std::string, int> expected;
        for(const auto& server : scaledServers())
        {
            expected[server] = greetings;
        }
        return expected;
    }
};

TEST_F(GridScaledTest, EachNodeRunsItsServersAllReplicasOfTheOneObject)
{
    std::vector<std::string> servers = grid->servers();
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, scaledServers());

    const std::string replicas = admin("adapter endpoints HelloReplicas");
    std::vector<int> pids;
    for(const auto& server : scaledServers())
    {
        const std::string node = server.find("GreetingServer-1") == 0 ? "node1" : "node2";
        const std::string description = admin("server describe " + server);
        EXPECT_NE(description.find("node = `" + node + "'"), std::string::npos) << description;
        EXPECT_NE(description.find("replica group id = `HelloReplicas'"), std::string::npos) << description;
        EXPECT_NE(replicas.find(server + ".Hello: "), std::string::npos) << replicas;
        pids.push_back(serverPid(server));
    }
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(std::unique(pids.begin(), pids.end()), pids.end()) << "each server is a process of its own";
}

// Each client is handed the next server in turn: as many clients as servers
// greet each server once.
TEST_F(GridScaledTest, ClientsAreSpreadOverEveryServer)
{
    for(std::size_t i = 0; i < scaledServers().size(); ++i)
    {
        EXPECT_EQ(session("i\n"), "");
    }
    EXPECT_EQ(greetingsByServer(), eachServer(1));
}

// A client keeps its server while its connection lasts; a connection made
// afresh (the server closed an idle one, or stopped) is located afresh, so a
// long-running client's connections spread too.
TEST_F(GridScaledTest, AClientThatConnectsAgainIsLocatedAfresh)
{
    const Ice::CommunicatorPtr communicator = caller();
    const Demo::HelloPrx hello = helloProxy(communicator);
    const Ice::ByteSeq none;
    const auto bytes = std::make_pair(none.data(), none.data());
    for(std::size_t i = 0; i < scaledServers().size(); ++i)
    {
        hello->sayHello(0, bytes);
        hello->sayHello(0, bytes);
        hello->ice_getConnection()->close(Ice::ConnectionCloseGracefullyWithWait);
    }
    communicator->destroy();
    EXPECT_EQ(greetingsByServer(), eachServer(2));
}

// The client's s stops the server it is connected to, and that one only: the
// others, on both nodes, go on serving their own callers.
TEST_F(GridScaledTest, ShutdownStopsOnlyTheClientsServer)
{
    std::map<std::string, int> pids;
    for(const auto& server : scaledServers())
    {
        pids[server] = serverPid(server);
    }
    EXPECT_EQ(session("s\n"), "");

    std::vector<std::string> stopped;
    EXPECT_TRUE(waitUntil(
        [&] {
            stopped.clear();
            for(const auto& p : pids)
            {
                if(!alive(p.second))
                {
                    stopped.push_back(p.first);
                }
            }
            return !stopped.empty();
        },
        waitBound));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(grid->output(stopped[0]), "Shutting down...\n");
    for(const auto& server : scaledServers())
    {
        if(server != stopped[0])
        {
            EXPECT_EQ(grid->output(server), "") << server;
            EXPECT_EQ(serverPid(server), pids[server]) << server << " was not restarted";
        }
    }
}

// Without a count, the host runs one server for each processor thread, shared
// among the two nodes, and each node at least one.
class GridDefaultTest : public GridTest
{
protected:
    std::string serversPerNode() const override { return ""; }
};

TEST_F(GridDefaultTest, EachNodeRunsServersForItsProcessors)
{
    const long threads = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t perNode = static_cast<std::size_t>(std::max(1L, threads / 2));
    std::vector<std::string> expected;
    for(int node : {1, 2})
    {
        expected.push_back("GreetingServer-" + std::to_string(node));
        for(std::size_t k = 2; k <= perNode; ++k)
        {
            expected.push_back("GreetingServer-" + std::to_string(node) + "-" + std::to_string(k));
        }
    }
    std::vector<std::string> servers = grid->servers();
    std::sort(servers.begin(), servers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(servers, expected) << threads << " processor threads";
}

TEST(GridScriptTest, RefusesACountOfServersThatIsNotPositive)
{
    for(const char* count : {"0", "-1", "two", "1;true"})
    {
        TempDir data;
        const Shell result = shell(std::string(SOURCE_DIR) + "/grid/grid.sh start " + data.path() + " " +
                                   std::to_string(freePort()) + " /nonexistent '" + count + "'");
        EXPECT_EQ(result.status, 2) << count;
        EXPECT_NE(result.output.find("servers per node"), std::string::npos) << count << ": " << result.output;
        EXPECT_EQ(processesMentioning(data.path()), std::vector<std::string>()) << count;
    }
}

}

}
