// Greetings per second against concurrency: empty immediate greetings from
// 1, 4, 16 and 64 callers at once, each on a connection of its own, to the
// server with its thread pool at the middleware's default (one thread), at
// larger fixed sizes and growing on demand, given on its command line,
// beside two limits: an echo server with a thread per connection, and an
// echo server on one epoll thread. Beside them the loopback grid scaled out,
// several servers with the shipped pool on each node, each caller located
// through the registry as a client with the shipped grid configuration is.
// Beside them the gRPC peer (peer/), a server and callers doing the same
// greeting on gRPC C++, where it was built, in both of its forms: the
// synchronous API and the callback API, the goals held against the faster.
// And for the pools that matter, whether one connection's greetings are
// answered in the order sent. Servers and callers run on cores
// of their own (Cores.h). The summary gives the default, the size
// recommended for many callers, the grid and the peer; concurrency.csv has
// them all. With each rate goes the server's processor time per answer,
// which shows where a server's rate stops, and the callers' own.

#include "Benchmarks.h"
#include "callers/ConcurrentCallers.h"
#include "Cores.h"
#include "floors/EpollEcho.h"
#include "callers/GridCallers.h"
#include "callers/IceCallers.h"
#include "peer/GrpcPeer.h"
#include "floors/ThreadedEcho.h"
#include "support/Caller.h"
#include "support/Grid.h"
#include "support/Programs.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace greeting
{

namespace
{

const int callerCounts[] = {1, 4, 16, 64};
const int mostCallers = 64;

// The server's thread pools: Ice.ThreadPool.Server.Size, SizeMax up to
// which the pool grows while all its threads are busy (the middleware's
// default for both is 1), and whether one connection's requests are
// dispatched one at a time (Serialize), which keeps its replies in order.
const struct Pool
{
    const char* name;
    int size;
    int sizeMax;
    bool serialize;

    std::vector<std::string> args() const
    {
        std::vector<std::string> options;
        if(serialize)
        {
            options.push_back("--Ice.ThreadPool.Server.Serialize=1");
        }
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
    {"default", 1, 1, false}, {"pool2", 2, 2, false},   {"pool4", 4, 4, false},       {"pool8", 8, 8, false},
    {"pool16", 16, 16, false}, {"growing8", 1, 8, false}, {"pool8serial", 8, 8, true},
};

// The pool for many callers that the READMEs give: 8 threads, one
// connection's greetings dispatched one at a time so that its replies keep
// their order (a pool of 8 without it answers one connection's pipelined
// greetings out of order).
const char* const tunedPool = "pool8serial";
const std::string tunedSetting = "Ice.ThreadPool.Server.Size=8 with Ice.ThreadPool.Server.Serialize=1";

// The 64 callers also run from this many processes of their own, to show
// whether the callers' process set a rate.
const int callerProcesses[] = {2, 4};

// Pipelined greetings on one connection, for the order of its replies.
const int orderGreetings = 4000;

// The pools whose order is reported: the shipped one and 8 threads with
// Serialize, held to it, and 8 threads without, shown for what it does.
const struct
{
    const char* pool;
    const char* what;
    bool inOrder;
} orderPools[] = {
    {"default", "default thread pool", true},
    {"pool8serial", "Ice.ThreadPool.Server.Size=8 with Ice.ThreadPool.Server.Serialize=1", true},
    {"pool8", "Ice.ThreadPool.Server.Size=8 alone", false},
};

// The gRPC peer's two forms, as the results name them.
const GrpcForm grpcForms[] = {GrpcForm::sync, GrpcForm::callback};

std::string
grpcTarget(GrpcForm form)
{
    return std::string("grpc_") + formName(form);
}

// Ice's own library as the caller, in the two forms its users write
// (callers/IceCallers.h), against one default server; the peer is held
// against the faster of them, as it is held to its own faster form.
const IceForm iceForms[] = {IceForm::sync, IceForm::callback};

// The callers' client thread pool (Ice.ThreadPool.Client.Size): the
// middleware's default, one thread reading every connection's replies.
const int iceClientThreads = 1;

// Ice's callers, in one process, also run from this many processes of
// their own at 16 and 64 callers.
const int iceProcesses = 4;

std::string
iceTarget(IceForm form)
{
    return std::string("ice_") + formName(form);
}

IceCallerSettings
iceSettings(IceForm form)
{
    IceCallerSettings settings;
    settings.form = form;
    settings.clientThreads = iceClientThreads;
    return settings;
}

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

    // The peer's callers are a program of their own: no busy cores of theirs.
    void add(const PeerCalls& calls, std::chrono::microseconds cpuTime)
    {
        rate.push_back(calls.perSecond());
        callersCpu.push_back(calls.callersCpuPerCall());
        cpu.push_back(static_cast<double>(cpuTime.count()) / static_cast<double>(calls.answered));
    }

    // " (server 14.0 us, callers 6.3 us a call)": what each greeting cost.
    std::string costs() const
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << " (";
        if(!cpu.empty())
        {
            text << "server " << stats(cpu).median << " us, ";
        }
        text << "callers " << stats(callersCpu).median << " us a call)";
        return text.str();
    }
};

// The processor time of the grid's servers: the processes whose program is
// the copy of the server in the grid's folder, started by its nodes.
std::chrono::microseconds
gridServersCpu(const LoopbackGrid& grid)
{
    const std::string program = grid.folder() + "/";
    std::chrono::microseconds total(0);
    DIR* proc = opendir("/proc");
    if(!proc)
    {
        throw std::runtime_error("cannot read /proc");
    }
    while(const dirent* entry = readdir(proc))
    {
        const std::string pid = entry->d_name;
        if(pid.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        char exe[4096];
        const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof(exe) - 1);
        if(n <= 0 || std::string(exe, static_cast<std::size_t>(n)).compare(0, program.size(), program) != 0)
        {
            continue;
        }
        if(const std::optional<std::chrono::microseconds> used = cpuTimeOf(std::stoi(pid)))
        {
            total += *used;
        }
    }
    closedir(proc);
    return total;
}

// A lone caller as the greeting client is one: a communicator with the
// given layers made before the clock starts, and then, inside the window,
// its first greeting (through the grid: the registry's lookup and the
// connection to the server it names) and as many more as the window allows,
// each awaited. Greetings per second.
double
loneClientRate(const Layers& layers, std::chrono::milliseconds window)
{
    const Ice::CommunicatorHolder communicator(testCommunicator(layers));
    const Ice::ByteSeq none;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + window;
    const Demo::HelloPrx hello = helloProxy(communicator.communicator());
    long answered = 0;
    do
    {
        hello->sayHello(0, std::make_pair(none.data(), none.data()));
        ++answered;
    }
    while(Clock::now() < end);
    return static_cast<double>(answered) / (millisecondsSince(begin) / 1000);
}

// Target, then callers.
using Results = std::map<std::string, std::map<int, Samples>>;

// Per round, beside the rates: target, then caller processes, the 64
// callers' rate from that many processes of their own; and pool, replies
// that came before one to an earlier request, of one connection's
// pipelined greetings.
struct Checks
{
    std::map<std::string, std::map<int, std::vector<double>>> fromProcesses;
    std::map<std::string, std::vector<double>> outOfOrder;
    // Target: the server's processor time per call in µs with Ice's own
    // callers (callbacks, one process) at 64 callers.
    std::map<std::string, std::vector<double>> iceCpu;
};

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

// One epoll echo loop for each server core, on those cores, the callers
// dealt out over them as the grid's registry deals them over its servers.
class EpollLoops
{
public:
    EpollLoops()
    {
        const Cores& cores = Cores::machine();
        const OnCores onServers(cores.servers());
        for(std::size_t i = 0; i < cores.servers().size(); ++i)
        {
            _loops.push_back(std::make_unique<EpollEcho>());
        }
    }

    // A port for each of callers callers, in turn.
    std::vector<int> ports(int callers) const
    {
        std::vector<int> ports;
        for(int i = 0; i < callers; ++i)
        {
            ports.push_back(_loops[static_cast<std::size_t>(i) % _loops.size()]->port());
        }
        return ports;
    }

    // Ends the loops; the processor time of them all.
    std::chrono::microseconds stop()
    {
        std::chrono::microseconds cpu(0);
        for(const auto& loop : _loops)
        {
            cpu += loop->stop();
        }
        return cpu;
    }

private:
    std::vector<std::unique_ptr<EpollEcho>> _loops;
};

void
measureRound(const Settings& s, Results& results, Checks& checks, const LoopbackGrid* grid)
{
    const Cores& cores = Cores::machine();
    std::vector<std::unique_ptr<ServerProgram>> servers;
    std::vector<std::unique_ptr<GrpcServer>> grpc;
    {
        const OnCores onServers(cores.servers());
        for(const Pool& pool : pools)
        {
            servers.push_back(std::make_unique<ServerProgram>(Layers(), pool.args()));
        }
        if(grpcPeerBuilt())
        {
            for(GrpcForm form : grpcForms)
            {
                grpc.push_back(std::make_unique<GrpcServer>(form));
            }
        }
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
    for(const auto& peer : grpc)
    {
        peer->callConcurrently(mostCallers, s.callersWindow / 4);
    }
    for(std::size_t i = 0; i < servers.size(); ++i)
    {
        for(const auto& order : orderPools)
        {
            if(pools[i].name == std::string(order.pool))
            {
                checks.outOfOrder[order.pool].push_back(
                    static_cast<double>(repliesOutOfOrder(servers[i]->port(), orderGreetings)));
            }
        }
    }

    for(int callers : callerCounts)
    {
        {
            std::unique_ptr<ThreadedEcho> echo;
            {
                const OnCores onServers(cores.servers()); // its threads, made by the one it starts, too
                echo = std::make_unique<ThreadedEcho>();
            }
            const Calls calls = callConcurrently(echo->port(), Peer::echo, callers, s.callersWindow);
            results["threaded_echo"][callers].add(calls, echo->stop());
        }
        {
            std::unique_ptr<EpollEcho> echo;
            {
                const OnCores onServers(cores.servers());
                echo = std::make_unique<EpollEcho>();
            }
            const Calls calls = callConcurrently(echo->port(), Peer::echo, callers, s.callersWindow);
            results["epoll_echo"][callers].add(calls, echo->stop());
        }
        {
            EpollLoops loops;
            const Calls calls = callConcurrently(loops.ports(callers), Peer::echo, s.callersWindow);
            results["epoll_echoes"][callers].add(calls, loops.stop());
        }
        for(std::size_t i = 0; i < servers.size(); ++i)
        {
            const std::chrono::microseconds before = servers[i]->cpuTime();
            const Calls calls = callConcurrently(servers[i]->port(), Peer::service, callers, s.callersWindow);
            results[pools[i].name][callers].add(calls, servers[i]->cpuTime() - before);
        }
        // The default server again, driven by Ice's own library.
        {
            const ServerProgram& standard = *servers.front();
            const std::vector<int> ports(static_cast<std::size_t>(callers), standard.port());
            for(IceForm form : iceForms)
            {
                const std::chrono::microseconds before = standard.cpuTime();
                const Calls calls = callWithIce(ports, iceSettings(form), s.callersWindow);
                results[iceTarget(form)][callers].add(calls, standard.cpuTime() - before);
            }
            if(callers >= 16)
            {
                const std::chrono::microseconds before = standard.cpuTime();
                const Calls calls =
                    callWithIceFromProcesses(ports, iceSettings(IceForm::callback), iceProcesses, s.callersWindow);
                results["ice_processes"][callers].add(calls, standard.cpuTime() - before);
            }
        }
        if(grid)
        {
            const std::vector<int> ports = gridPorts(*grid, callers);
            const std::chrono::microseconds before = gridServersCpu(*grid);
            const Calls calls = callConcurrently(ports, Peer::service, s.callersWindow);
            results["grid"][callers].add(calls, gridServersCpu(*grid) - before);
        }
        for(std::size_t p = 0; p < grpc.size(); ++p)
        {
            const std::chrono::microseconds before = grpc[p]->cpuTime();
            const PeerCalls calls = grpc[p]->callConcurrently(callers, s.callersWindow);
            results[grpcTarget(grpcForms[p])][callers].add(calls, grpc[p]->cpuTime() - before);
        }
    }
    // The 64 callers spread over more processes: where the rate moves, the
    // callers set it, not the server.
    for(int processes : callerProcesses)
    {
        {
            std::unique_ptr<ThreadedEcho> echo;
            {
                const OnCores onServers(cores.servers());
                echo = std::make_unique<ThreadedEcho>();
            }
            const Calls calls = callFromProcesses(std::vector<int>(mostCallers, echo->port()), Peer::echo, processes,
                                                  s.callersWindow);
            echo->stop();
            checks.fromProcesses["threaded_echo"][processes].push_back(calls.perSecond());
        }
        {
            EpollLoops loops;
            const Calls calls = callFromProcesses(loops.ports(mostCallers), Peer::echo, processes, s.callersWindow);
            loops.stop();
            checks.fromProcesses["epoll_echoes"][processes].push_back(calls.perSecond());
        }
        for(std::size_t i = 0; i < servers.size(); ++i)
        {
            if(pools[i].name == std::string("default") || pools[i].name == std::string(tunedPool))
            {
                const Calls calls = callFromProcesses(std::vector<int>(mostCallers, servers[i]->port()),
                                                      Peer::service, processes, s.callersWindow);
                checks.fromProcesses[pools[i].name][processes].push_back(calls.perSecond());
            }
        }
        if(grid)
        {
            const Calls calls =
                callFromProcesses(gridPorts(*grid, mostCallers), Peer::service, processes, s.callersWindow);
            checks.fromProcesses["grid"][processes].push_back(calls.perSecond());
        }
    }
    // The server's processor time per call at 64 callers with Ice's own
    // callers, for the targets whose raw callers' cost is checked against it
    // (the default server's is measured with the rates above).
    for(std::size_t i = 0; i < servers.size(); ++i)
    {
        if(pools[i].name == std::string(tunedPool))
        {
            const std::chrono::microseconds before = servers[i]->cpuTime();
            const Calls calls = callWithIce(std::vector<int>(mostCallers, servers[i]->port()),
                                            iceSettings(IceForm::callback), s.callersWindow);
            checks.iceCpu[tunedPool].push_back(
                static_cast<double>((servers[i]->cpuTime() - before).count()) / static_cast<double>(calls.answered));
        }
    }
    if(grid)
    {
        const std::vector<int> ports = gridPorts(*grid, mostCallers);
        const std::chrono::microseconds before = gridServersCpu(*grid);
        const Calls calls = callWithIce(ports, iceSettings(IceForm::callback), s.callersWindow);
        checks.iceCpu["grid"].push_back(static_cast<double>((gridServersCpu(*grid) - before).count()) /
                                        static_cast<double>(calls.answered));
    }
    // A lone client through the grid's registry, against one default server.
    if(grid)
    {
        results["grid_client"][1].rate.push_back(loneClientRate(grid->clientLayers(), s.callersWindow));
        results["default_client"][1].rate.push_back(
            loneClientRate(Layers().port(servers.front()->port()), s.callersWindow));
    }
    for(const auto& server : servers)
    {
        server->stop();
    }
    for(const auto& peer : grpc)
    {
        peer->stop();
    }
}

void
writeTable(const Results& results, Report& report)
{
    std::vector<std::string> targets = {"threaded_echo", "epoll_echo", "epoll_echoes"};
    for(const Pool& pool : pools)
    {
        targets.push_back(pool.name);
    }
    for(const char* t : {"grid", "grpc_sync", "grpc_callback"})
    {
        if(results.count(t))
        {
            targets.push_back(t);
        }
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

// The faster of two targets' rates, round by round.
std::vector<double>
faster(const Results& results, const std::string& one, const std::string& other, int callers)
{
    const std::vector<double>& a = results.at(one).at(callers).rate;
    const std::vector<double>& b = results.at(other).at(callers).rate;
    std::vector<double> best;
    for(std::size_t r = 0; r < a.size(); ++r)
    {
        best.push_back(std::max(a[r], b[r]));
    }
    return best;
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
                          "empty immediate greetings, " + c + (callers == 1 ? " caller, " : " callers, ") + gridName +
                              grid.at(callers).costs(),
                          "/s", grid.at(callers).rate, "the faster echo (a thread per connection, or a loop per core)",
                          faster(results, "threaded_echo", "epoll_echoes", callers),
                          callers == mostCallers ? ratioAtLeast(1.0, "the grid's servers answer as fast as the echo")
                                                 : Goal()));
    }
    report.add(paired("concurrency.cpu_grid_vs_echo.64",
                      "servers' processor time per answer at 64 callers, the grid against the echo", "us",
                      grid.at(mostCallers).cpu, "thread-per-connection echo", echo.at(mostCallers).cpu,
                      ratioAtMost(1.1, "a greeting costs its server no more than a tenth above a bare echo")));
    report.add(alone("concurrency.cpu.grid", "processor time per answer at 64 callers, the grid's servers", "us",
                     stats(grid.at(mostCallers).cpu)));
    report.add(paired("concurrency.grid_vs_default.1",
                      "one client through the grid's registry (lookup and connection inside the window) against "
                      "one default server (connection inside the window)",
                      "/s", results.at("grid_client").at(1).rate, "one default server",
                      results.at("default_client").at(1).rate,
                      ratioAtLeast(0.9, "a lone client within a tenth of one default server")));
    report.add(paired("concurrency.grid_vs_tuned.64",
                      std::string("64 callers, through the grid against one server with ") + tunedSetting, "/s",
                      grid.at(mostCallers).rate, "one server", results.at(tunedPool).at(mostCallers).rate));
    reportMachine("grid", "the grid", grid.at(mostCallers), report);
}

// The gRPC peer's figures: its rate in each form at every count of callers
// with its server's and callers' processor time, and one default server
// against the faster of the two forms, round by round.
void
reportGrpc(const Results& results, Report& report)
{
    const auto& standard = results.at("default");
    for(GrpcForm form : grpcForms)
    {
        const std::string target = grpcTarget(form);
        const std::string api = std::string(", gRPC C++ peer, ") + formName(form) + " API";
        const auto& grpc = results.at(target);
        for(int callers : callerCounts)
        {
            const std::string c = std::to_string(callers);
            report.add(alone("concurrency." + target + "." + c,
                             "empty immediate greetings, " + c + (callers == 1 ? " caller" : " callers") + api +
                                 grpc.at(callers).costs(),
                             "/s", stats(grpc.at(callers).rate)));
        }
        report.add(alone("concurrency.cpu." + target, "processor time per answer at 64 callers" + api + ", its server",
                         "us", stats(grpc.at(mostCallers).cpu)));
        report.add(alone("concurrency.callers_cpu." + target,
                         "the callers' own processor time per call at 64 callers" + api, "us",
                         stats(grpc.at(mostCallers).callersCpu)));
    }
    for(int callers : {1, 16, mostCallers})
    {
        const std::string c = std::to_string(callers);
        const std::string who = c + (callers == 1 ? " caller" : " callers");
        const std::vector<double> peer = faster(results, "grpc_sync", "grpc_callback", callers);
        // Like with like: each side driven by its own library in the faster of its two forms.
        report.add(paired("concurrency.ice_vs_grpc." + c,
                          who + ", one default server driven by Ice's own callers against the gRPC peer driven by "
                                "gRPC's, each side's faster form (synchronous or callback) in each round",
                          "/s", faster(results, "ice_sync", "ice_callback", callers), "gRPC C++ peer, the faster form",
                          peer,
                          callers == 1 ? ratioAtLeast(1.0, "as fast as the peer for one caller")
                                       : ratioAtLeast(2.0, "twice the peer's rate")));
        // Unlike with like, kept to show what the caller's form does: the raw callers against gRPC's own.
        report.add(paired("concurrency.default_vs_grpc." + c,
                          who + ", one default server driven by the benchmark's raw callers against the faster of the "
                                "gRPC peer's two forms",
                          "/s", standard.at(callers).rate, "gRPC C++ peer, the faster form", peer));
    }
}

// Ice's own callers against one default server: each form at every count of
// callers beside the raw callers' rate, the callers in 4 processes at 16 and
// 64, and what each form costs the server and the callers at 64.
void
reportIce(const Results& results, Report& report)
{
    const auto& raw = results.at("default");
    for(IceForm form : iceForms)
    {
        const std::string target = iceTarget(form);
        const std::string how = std::string(", one default server, Ice's own callers, ") + formName(form) + " form";
        const auto& ice = results.at(target);
        for(int callers : callerCounts)
        {
            const std::string c = std::to_string(callers);
            report.add(paired("concurrency." + target + "." + c,
                              "empty immediate greetings, " + c + (callers == 1 ? " caller" : " callers") + how +
                                  ice.at(callers).costs(),
                              "/s", ice.at(callers).rate, "the same server, the benchmark's raw callers",
                              raw.at(callers).rate));
        }
        report.add(paired("concurrency.cpu." + target, "the server's processor time per answer at 64 callers" + how,
                          "us", ice.at(mostCallers).cpu, "with the raw callers", raw.at(mostCallers).cpu));
        report.add(alone("concurrency.callers_cpu." + target, "the callers' own processor time per call at 64 callers" + how,
                         "us", stats(ice.at(mostCallers).callersCpu)));
    }
    const auto& spread = results.at("ice_processes");
    for(int callers : {16, mostCallers})
    {
        const std::string c = std::to_string(callers);
        report.add(paired("concurrency.ice_processes." + c,
                          c + " callers from " + std::to_string(iceProcesses) +
                              " processes, one default server, Ice's own callers, callback form" +
                              spread.at(callers).costs(),
                          "/s", spread.at(callers).rate, "the same callers in one process",
                          results.at("ice_callback").at(callers).rate));
    }
    report.add(paired("concurrency.cpu.ice_processes",
                      "the server's processor time per answer at 64 callers from " + std::to_string(iceProcesses) +
                          " processes, Ice's own callers",
                      "us", spread.at(mostCallers).cpu, "the same callers in one process",
                      results.at("ice_callback").at(mostCallers).cpu));
}

}

void
concurrency(const Settings& s, Report& report)
{
    const Cores& cores = Cores::machine();
    std::cout << "concurrency: " << cores.text() << std::endl;
    const OnCores onCallers(cores.callers());
    if(!grpcPeerBuilt())
    {
        std::cout << "concurrency: gRPC C++ was not found when this build was configured, no figures of the peer"
                  << std::endl;
    }

    // One grid for the whole benchmark, its servers as many as the grid
    // script chooses for this machine.
    std::unique_ptr<LoopbackGrid> grid;
    std::string gridName;
    if(gridPackagesInstalled())
    {
        {
            const OnCores onServers(cores.servers()); // the registry, the nodes and their servers
            grid = std::make_unique<LoopbackGrid>(directoryOf(serverBinary()));
        }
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
    Checks checks;
    for(int round = 0; round < s.rounds; ++round)
    {
        measureRound(s, results, checks, grid.get());
    }
    if(grid)
    {
        grid->stop();
    }
    writeTable(results, report);

    const auto& echo = results["threaded_echo"];
    const auto& epoll = results["epoll_echo"];
    const auto& loops = results["epoll_echoes"];
    const auto& standard = results["default"];
    const auto& tuned = results.at(tunedPool);
    const auto& growing = results["growing8"];

    for(int callers : callerCounts)
    {
        const std::string c = std::to_string(callers);
        const std::string who = c + (callers == 1 ? " caller" : " callers");
        report.add(alone("concurrency.threaded_echo." + c, "thread-per-connection echo, " + who + echo.at(callers).costs(),
                         "/s", stats(echo.at(callers).rate)));
        report.add(alone("concurrency.epoll_echo." + c, "one-thread epoll echo, " + who + epoll.at(callers).costs(),
                         "/s", stats(epoll.at(callers).rate)));
        report.add(alone("concurrency.epoll_echoes." + c,
                         "epoll echo, a loop for each server core, " + who + loops.at(callers).costs(), "/s",
                         stats(loops.at(callers).rate)));
        report.add(paired("concurrency.default." + c,
                          "empty immediate greetings, " + who + ", default thread pool" + standard.at(callers).costs(),
                          "/s", standard.at(callers).rate, "thread-per-connection echo", echo.at(callers).rate));
        report.add(paired("concurrency.tuned." + c,
                          "empty immediate greetings, " + who + ", " + tunedSetting + tuned.at(callers).costs(), "/s",
                          tuned.at(callers).rate, "thread-per-connection echo", echo.at(callers).rate));
    }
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
    reportIce(results, report);
    if(results.count("grpc_sync"))
    {
        reportGrpc(results, report);
    }
    // Where the callers' process or threads set a many-callers rate, the
    // same 64 callers from 2 and 4 processes of their own raise it.
    std::vector<std::pair<std::string, std::string>> spread = {
        {"threaded_echo", "thread-per-connection echo"},
        {"epoll_echoes", "epoll echo, a loop for each server core"},
        {"default", "default thread pool"},
        {tunedPool, tunedSetting}};
    if(grid)
    {
        spread.push_back({"grid", "the grid"});
    }
    for(const auto& target : spread)
    {
        const auto& fromProcesses = checks.fromProcesses.at(target.first);
        const std::string id = target.first == tunedPool ? std::string("tuned") : target.first;
        for(int processes : callerProcesses)
        {
            report.add(paired("concurrency.processes." + id + "." + std::to_string(processes),
                              "64 raw callers from " + std::to_string(processes) + " processes of their own, " +
                                  target.second,
                              "/s", fromProcesses.at(processes), "the benchmark's threads",
                              results.at(target.first).at(mostCallers).rate));
        }
    }
    // Whether the raw callers' figures are the server's: a caller's form also
    // costs the server (a blocking caller is woken by every reply the server
    // sends), so the server's processor time per call under the raw callers
    // is held against its time under Ice's own callers. Where the raw callers
    // cost it more, their rates are the callers' form's, and only the figures
    // with Ice's callers judge the server.
    std::vector<std::pair<std::string, std::string>> bounded = {{"default", "default thread pool"},
                                                                {tunedPool, tunedSetting}};
    if(grid)
    {
        bounded.push_back({"grid", "the grid"});
    }
    for(const auto& target : bounded)
    {
        const std::string id = target.first == tunedPool ? std::string("tuned") : target.first;
        const std::vector<double>& ice =
            target.first == "default" ? results.at("ice_callback").at(mostCallers).cpu : checks.iceCpu.at(target.first);
        report.add(paired("concurrency.callers_bound." + id,
                          "the server's processor time per call at 64 callers, the benchmark's raw callers against "
                          "Ice's own (callbacks, one process), " +
                              target.second,
                          "us", results.at(target.first).at(mostCallers).cpu, "Ice's own callers", ice,
                          ratioAtMost(1.1, "the raw callers cost the server no more than a user's callers do")));
    }
    for(const auto& order : orderPools)
    {
        report.add(alone(std::string("concurrency.order.") + order.pool,
                         std::to_string(orderGreetings) +
                             " greetings pipelined on one connection, replies before one to an earlier request, " +
                             order.what,
                         "replies", stats(checks.outOfOrder.at(order.pool)),
                         order.inOrder ? valueAtMost(0, "one connection's greetings answered in order") : Goal()));
    }
}

}
