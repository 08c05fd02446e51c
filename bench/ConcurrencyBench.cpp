// Greetings per second against concurrency: empty immediate greetings from
// 1, 4, 16 and 64 callers at once, each on a connection of its own, to the
// server with its thread pool at the middleware's default (one thread), at
// larger fixed sizes and growing on demand, given on its command line,
// beside two limits: an echo server with a thread per connection, and an
// echo server on one epoll thread. Beside them the loopback grid scaled out,
// several servers with the shipped pool on each node, each caller located
// through the registry as a client with the shipped grid configuration is.
// The summary gives the default, the size recommended for many callers and
// the grid; concurrency.csv has them all. With each rate goes the server's
// processor time per answer, which shows where one server's rate stops.

#include "Benchmarks.h"
#include "ConcurrentCallers.h"
#include "EpollEcho.h"
#include "ThreadedEcho.h"
#include "support/Caller.h"
#include "support/Grid.h"
#include "support/Programs.h"

#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

namespace greeting
{

namespace
{

const int callerCounts[] = {1, 4, 16, 64};
const int mostCallers = 64;

// The goals of the tuned pool, as far as the middleware's thread pool can
// reach them (bench/README.md, "Why half the echo is out of reach"). Its
// threads hand the sockets over to each other on every greeting, which
// costs processor time that grows with the threads: at 64 callers the rate
// levels off at a fifth to a quarter of the echo's (whose own rate follows
// the free cores), and a lone caller's greeting wakes a second thread and
// runs at half to nine tenths of the default's rate.
const Goal tunedAtMostCallers = ratioAtLeast(0.15, "the pool's hand-overs cap it near a fifth of the echo");

// The server's thread pools: Ice.ThreadPool.Server.Size, and SizeMax up to
// which the pool grows while all its threads are busy (the middleware's
// default for both is 1).
const struct Pool
{
    const char* name;
    int size;
    int sizeMax;

    std::vector<std::string> args() const
    {
        std::vector<std::string> options;
        if(size > 1)
        {
            options.push_back("--Ice.ThreadPool.Server.Size=" + std::to_string(size));
        }
        if(sizeMax > size)
        {
            options.push_back("--Ice.ThreadPool.Server.SizeMax=" + std::to_string(sizeMax));
        }
        return options;
    }
} pools[] = {
    {"default", 1, 1}, {"pool2", 2, 2}, {"pool4", 4, 4}, {"pool8", 8, 8}, {"pool16", 16, 16}, {"growing8", 1, 8},
};

// The size for many callers: the most greetings at 64 callers within the
// noise of 16 threads, and unlike 16 never below the default at 16 callers.
const int tunedSize = 8;

// Per round: answers per second, the server's processor time per answer in
// µs (where it is read), the callers' own per call, and the machine's busy cores.
struct Samples
{
    std::vector<double> rate;
    std::vector<double> cpu;
    std::vector<double> callersCpu;
    std::vector<double> busyCores;

    void add(const Calls& calls)
    {
        rate.push_back(calls.perSecond());
        callersCpu.push_back(calls.callersCpuPerCall());
        busyCores.push_back(calls.busyCores);
    }

    void add(const Calls& calls, std::chrono::microseconds cpuTime)
    {
        add(calls);
        cpu.push_back(static_cast<double>(cpuTime.count()) / static_cast<double>(calls.answered));
    }
};

// Target, then callers.
using Results = std::map<std::string, std::map<int, Samples>>;

// The ports of the grid's servers for count callers: each caller locates the
// greeting object as a client started with config.client.grid does, on a
// connection of its own, and is handed the server that the registry's
// load balancing gives it.
std::vector<int>
gridPorts(const LoopbackGrid& grid, int count)
{
    // Destroyed on every way out, which closes the lookups' connections.
    const Ice::CommunicatorHolder communicator(testCommunicator(grid.clientLayers()));
    const Ice::ObjectPrx hello = communicator->propertyToProxy("Hello.Proxy");
    std::vector<int> ports;
    for(int i = 0; i < count; ++i)
    {
        const Ice::ConnectionPtr connection = hello->ice_connectionId("caller" + std::to_string(i))->ice_getConnection();
        ports.push_back(Ice::IPConnectionInfoPtr::dynamicCast(connection->getInfo())->remotePort);
    }
    return ports;
}

// How evenly callers are spread: the fewest and the most on one server, over
// the servers that the grid runs.
std::string
spreadOf(const std::vector<int>& ports, std::size_t servers)
{
    std::map<int, int> perServer;
    for(int port : ports)
    {
        ++perServer[port];
    }
    int fewest = perServer.size() < servers ? 0 : static_cast<int>(ports.size());
    int most = 0;
    for(const auto& p : perServer)
    {
        fewest = std::min(fewest, p.second);
        most = std::max(most, p.second);
    }
    return std::to_string(fewest) + "-" + std::to_string(most) + " callers each";
}

void
measureRound(const Settings& s, Results& results, const LoopbackGrid* grid)
{
    std::vector<std::unique_ptr<ServerProgram>> servers;
    for(const Pool& pool : pools)
    {
        servers.push_back(std::make_unique<ServerProgram>(Layers(), pool.args()));
    }
    for(const auto& server : servers)
    {
        server->waitUntilReady();
        callConcurrently(server->port(), Peer::service, mostCallers, s.callersWindow / 4); // warm up
    }
    if(grid)
    {
        callConcurrently(gridPorts(*grid, mostCallers), Peer::service, s.callersWindow / 4);
    }

    for(int callers : callerCounts)
    {
        {
            ThreadedEcho echo;
            const Calls calls = callConcurrently(echo.port(), Peer::echo, callers, s.callersWindow);
            results["threaded_echo"][callers].add(calls, echo.stop());
        }
        {
            EpollEcho echo;
            const Calls calls = callConcurrently(echo.port(), Peer::echo, callers, s.callersWindow);
            results["epoll_echo"][callers].add(calls, echo.stop());
        }
        for(std::size_t i = 0; i < servers.size(); ++i)
        {
            const std::chrono::microseconds before = servers[i]->cpuTime();
            const Calls calls = callConcurrently(servers[i]->port(), Peer::service, callers, s.callersWindow);
            results[pools[i].name][callers].add(calls, servers[i]->cpuTime() - before);
        }
        if(grid)
        {
            // The grid's servers are the nodes' children: no processor time of theirs is read.
            results["grid"][callers].add(callConcurrently(gridPorts(*grid, callers), Peer::service, s.callersWindow));
        }
    }
    for(const auto& server : servers)
    {
        server->stop();
    }
}

void
writeTable(const Results& results, Report& report)
{
    std::vector<std::string> targets = {"threaded_echo", "epoll_echo"};
    for(const Pool& pool : pools)
    {
        targets.push_back(pool.name);
    }
    if(results.count("grid"))
    {
        targets.push_back("grid");
    }
    std::ofstream csv = report.table("concurrency.csv");
    csv << "callers";
    for(const auto& t : targets)
    {
        csv << "," << t << "," << t << "_min," << t << "_max," << t << "_cpu_us";
    }
    csv << "\n" << std::setprecision(6);
    for(int callers : callerCounts)
    {
        csv << callers;
        for(const auto& t : targets)
        {
            const Samples& samples = results.at(t).at(callers);
            const Stats rate = stats(samples.rate);
            csv << "," << rate.median << "," << rate.min << "," << rate.max << ",";
            if(!samples.cpu.empty())
            {
                csv << stats(samples.cpu).median;
            }
        }
        csv << "\n";
    }
}

// Where the machine's processor time went at 64 callers against one target:
// the callers' own share per call, and how many of the machine's cores were
// busy in all. A rate with every core busy is the machine's, not the target's
// (bench/README.md, "What the machine allows").
void
reportMachine(const std::string& id, const std::string& what, const Samples& samples, Report& report)
{
    report.add(alone("concurrency.callers_cpu." + id,
                     "the callers' own processor time per call at 64 callers, against " + what, "us",
                     stats(samples.callersCpu)));
    report.add(alone("concurrency.busy_cores." + id, "busy cores of the whole machine at 64 callers, against " + what,
                     "cores", stats(samples.busyCores)));
}

// The grid's figures: at every count of callers against the echo, the lone
// caller against one server with the default pool, and 64 callers against
// one server with the recommended pool.
void
reportGrid(const Results& results, const std::string& gridName, Report& report)
{
    const auto& grid = results.at("grid");
    const auto& echo = results.at("threaded_echo");
    for(int callers : callerCounts)
    {
        const std::string c = std::to_string(callers);
        report.add(paired("concurrency.grid." + c,
                          "empty immediate greetings, " + c + (callers == 1 ? " caller, " : " callers, ") + gridName,
                          "/s", grid.at(callers).rate, "thread-per-connection echo", echo.at(callers).rate,
                          callers == mostCallers ? ratioAtLeast(1.2) : Goal()));
    }
    report.add(paired("concurrency.grid_vs_default.1", "one caller, through the grid against one server", "/s",
                      grid.at(1).rate, "default thread pool", results.at("default").at(1).rate,
                      ratioAtLeast(0.9, "a lone caller within a tenth of one default server")));
    report.add(paired("concurrency.grid_vs_tuned.64",
                      "64 callers, through the grid against one server with Ice.ThreadPool.Server.Size=" +
                          std::to_string(tunedSize),
                      "/s", grid.at(mostCallers).rate, "one server",
                      results.at("pool" + std::to_string(tunedSize)).at(mostCallers).rate));
    reportMachine("grid", "the grid", grid.at(mostCallers), report);
}

}

void
concurrency(const Settings& s, Report& report)
{
    // One grid for the whole benchmark, its servers as many as the grid
    // script chooses for this machine.
    std::unique_ptr<LoopbackGrid> grid;
    std::string gridName;
    if(gridPackagesInstalled())
    {
        grid = std::make_unique<LoopbackGrid>(directoryOf(serverBinary()));
        if(!grid->up())
        {
            throw std::runtime_error("the grid did not come up: " + grid->startLog());
        }
        const std::size_t servers = grid->servers().size();
        gridName = "the grid: " + std::to_string(servers) + " servers on 2 nodes, shipped pool, " +
                   spreadOf(gridPorts(*grid, mostCallers), servers) + " at 64";
    }
    else
    {
        std::cout << "concurrency: the grid's packages are not installed, no figures of the grid" << std::endl;
    }

    Results results;
    for(int round = 0; round < s.rounds; ++round)
    {
        measureRound(s, results, grid.get());
    }
    if(grid)
    {
        grid->stop();
    }
    writeTable(results, report);

    const std::string tunedSetting = "Ice.ThreadPool.Server.Size=" + std::to_string(tunedSize);
    const auto& echo = results["threaded_echo"];
    const auto& epoll = results["epoll_echo"];
    const auto& standard = results["default"];
    const auto& tuned = results.at("pool" + std::to_string(tunedSize));
    const auto& growing = results["growing8"];

    for(int callers : callerCounts)
    {
        const std::string c = std::to_string(callers);
        const std::string who = c + (callers == 1 ? " caller" : " callers");
        report.add(alone("concurrency.threaded_echo." + c, "thread-per-connection echo, " + who, "/s",
                         stats(echo.at(callers).rate)));
        report.add(alone("concurrency.epoll_echo." + c, "one-thread epoll echo, " + who, "/s",
                         stats(epoll.at(callers).rate)));
        report.add(paired("concurrency.default." + c, "empty immediate greetings, " + who + ", default thread pool",
                          "/s", standard.at(callers).rate, "thread-per-connection echo", echo.at(callers).rate));
        report.add(paired("concurrency.tuned." + c, "empty immediate greetings, " + who + ", " + tunedSetting, "/s",
                          tuned.at(callers).rate, "thread-per-connection echo", echo.at(callers).rate,
                          callers == mostCallers ? tunedAtMostCallers : Goal()));
    }
    // One server's goal, from what it was measured to do: its best pool at 64
    // callers holds about a sixth of the echo's rate on a quiet machine. The
    // lone caller keeps the default pool, since every larger one costs it;
    // beyond one server's rate, and for both at once, the grid's goals hold.
    report.add(paired("concurrency.tuned_vs_default.1", "one caller, " + tunedSetting + " against the default", "/s",
                      tuned.at(1).rate, "default thread pool", standard.at(1).rate));
    report.add(paired("concurrency.tuned_vs_default.64", "64 callers, " + tunedSetting + " against the default", "/s",
                      tuned.at(mostCallers).rate, "default thread pool", standard.at(mostCallers).rate));
    for(int callers : {1, mostCallers})
    {
        report.add(paired("concurrency.growing_vs_default." + std::to_string(callers),
                          std::to_string(callers) + (callers == 1 ? " caller" : " callers") +
                              ", a pool of 1 growing to 8 (Ice.ThreadPool.Server.SizeMax=8) against the default",
                          "/s", growing.at(callers).rate, "default thread pool", standard.at(callers).rate));
    }

    const struct
    {
        const char* id;
        std::string what;
        const std::map<int, Samples>& samples;
    } costs[] = {
        {"threaded_echo", "thread-per-connection echo", echo},
        {"epoll_echo", "one-thread epoll echo", epoll},
        {"default", "server, default thread pool", standard},
        {"tuned", "server, " + tunedSetting, tuned},
    };
    for(const auto& cost : costs)
    {
        report.add(alone(std::string("concurrency.cpu.") + cost.id,
                         "processor time per answer at 64 callers, " + cost.what, "us",
                         stats(cost.samples.at(mostCallers).cpu)));
    }
    for(const auto& cost : costs)
    {
        reportMachine(cost.id, cost.what, cost.samples.at(mostCallers), report);
    }
    if(grid)
    {
        reportGrid(results, gridName, report);
    }
}

}
