// Many full greetings at once: 1, 4 and 8 callers, each on a connection of
// its own, each sending immediate greetings of 60,000,000 bytes one after
// the other, to the shipped server (its default pool), to one with the pool
// recommended for many callers, and through the loopback grid, each caller
// handed its server by the registry as a client with the shipped grid
// configuration is. Against as many raw loopback TCP streams of the same
// bytes in the same rounds. The callers write the middleware's request from
// one buffer built beforehand, as the streams send theirs, so that the
// figure is the servers'; servers and callers run on cores of their own
// (Cores.h).
//
// One server reads every request on its one dispatch thread (the shipped
// pool): for many callers of full greetings the grid is the deployment, a
// dispatch thread for each caller's server, and its figures carry the goal.

#include "Benchmarks.h"
#include "Cores.h"
#include "callers/GridCallers.h"
#include "floors/RawRoundTrip.h"
#include "support/Grid.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Wire.h"

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

namespace greeting
{

namespace
{

const int callerCounts[] = {1, 4, 8};

// The answer to one greeting: its reply, after any heartbeat before it.
bool
receiveReply(int fd)
{
    wire::Bytes reply;
    do
    {
        if(!wire::receiveMessage(fd, reply))
        {
            return false;
        }
    }
    while(wire::messageType(reply.data()) == wire::validateConnectionMessage);
    return wire::replySucceeded(reply);
}

// One caller for each of ports, each sending count greetings of request to
// the server on its port; the wall time in ms until every one is answered.
double
fullGreetings(const std::vector<int>& ports, const wire::Bytes& request, int count)
{
    std::vector<std::unique_ptr<RawConnection>> connections;
    std::vector<int> fds;
    for(int port : ports)
    {
        connections.push_back(std::make_unique<RawConnection>(port));
        fds.push_back(connections.back()->fd());
        wire::Bytes validation;
        if(!wire::receiveMessage(fds.back(), validation))
        {
            throw std::runtime_error("the server did not validate a connection");
        }
    }
    std::atomic<bool> failed(false);
    const double ms = timeTogether(fds, [count, &request, &failed](int fd) {
        for(int i = 0; i < count; ++i)
        {
            if(!sendAll(fd, request.data(), request.size()) || !receiveReply(fd))
            {
                failed = true;
                return;
            }
        }
    });
    if(failed)
    {
        throw std::runtime_error("a full greeting failed");
    }
    return ms;
}

// callers callers to the one server on port.
double
fullGreetings(int port, const wire::Bytes& request, int callers, int count)
{
    return fullGreetings(std::vector<int>(static_cast<std::size_t>(callers), port), request, count);
}

}

void
fullGreetingsAtOnce(const Settings& s, Report& report)
{
    const Cores& cores = Cores::machine();
    const OnCores onCallers(cores.callers());
    std::unique_ptr<ServerProgram> standard, tuned;
    std::unique_ptr<LoopbackGrid> grid;
    {
        const OnCores onServers(cores.servers()); // the servers, and the grid's registry, nodes and servers
        standard = std::make_unique<ServerProgram>();
        // The pool the READMEs give for many callers, one connection's greetings kept in order.
        tuned = std::make_unique<ServerProgram>(
            Layers(), std::vector<std::string>{"--Ice.ThreadPool.Server.Size=8", "--Ice.ThreadPool.Server.Serialize=1"});
        if(gridPackagesInstalled())
        {
            grid = std::make_unique<LoopbackGrid>(directoryOf(serverBinary()));
        }
    }
    if(!grid)
    {
        std::cout << "full_greetings: the grid's packages are not installed, no figures of the grid" << std::endl;
    }
    else if(!grid->up())
    {
        throw std::runtime_error("the grid did not come up: " + grid->startLog());
    }
    standard->waitUntilReady();
    tuned->waitUntilReady();
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, greetingPayloadSize));
    fullGreetings(standard->port(), request, 8, 1); // warm up the servers' allocators
    fullGreetings(tuned->port(), request, 8, 1);
    std::string gridName;
    if(grid)
    {
        // One greeting to each of the grid's servers, whichever a round's callers are handed.
        const std::size_t servers = grid->servers().size();
        fullGreetings(gridPorts(*grid, static_cast<int>(servers)), request, 1);
        gridName = "the grid (" + std::to_string(servers) + " servers on 2 nodes, shipped pool, callers located through its registry)";
    }

    // Greetings per second, by callers.
    std::map<int, std::vector<double>> ofDefault, ofTuned, ofGrid, ofRaw;
    const int count = s.fullGreetings;
    for(int round = 0; round < s.rounds; ++round)
    {
        for(int callers : callerCounts)
        {
            const double greetings = callers * count * 1000.0;
            ofRaw[callers].push_back(greetings / rawStreams(request.size(), callers, count));
            ofDefault[callers].push_back(greetings / fullGreetings(standard->port(), request, callers, count));
            ofTuned[callers].push_back(greetings / fullGreetings(tuned->port(), request, callers, count));
            if(grid)
            {
                // Located before the clock starts, as the other targets' connections are made before it:
                // a lookup is a millisecond against the seconds of a round.
                ofGrid[callers].push_back(greetings / fullGreetings(gridPorts(*grid, callers), request, count));
            }
        }
    }
    // What the larger pool holds besides: the servers' memory once every
    // round is done (the request buffers that their allocator keeps).
    const double defaultMiB = static_cast<double>(standard->residentKiB()) / 1024;
    const double tunedMiB = static_cast<double>(tuned->residentKiB()) / 1024;
    standard->stop();
    tuned->stop();
    if(grid)
    {
        grid->stop();
    }
    for(int callers : callerCounts)
    {
        const std::string c = std::to_string(callers);
        const std::string who = c + (callers == 1 ? " caller" : " callers");
        const std::string streams = c + (callers == 1 ? " raw TCP stream" : " raw TCP streams");
        report.add(paired("full_greetings.default." + c,
                          "60,000,000-byte immediate greetings from " + who + " at once, default thread pool",
                          "/s", ofDefault[callers], streams, ofRaw[callers]));
        report.add(paired("full_greetings.tuned." + c,
                          "60,000,000-byte immediate greetings from " + who + " at once, Ice.ThreadPool.Server.Size=8 with Serialize=1",
                          "/s", ofTuned[callers], streams, ofRaw[callers],
                          callers == 1 ? Goal() : ratioAtLeast(0.9, "nine tenths of the raw streams from one server, each caller's order kept")));
        if(grid)
        {
            report.add(paired("full_greetings.grid." + c,
                              "60,000,000-byte immediate greetings from " + who + " at once, " + gridName, "/s",
                              ofGrid[callers], streams, ofRaw[callers],
                              callers == 1 ? Goal() : ratioAtLeast(0.8, "four fifths of the raw streams")));
        }
    }
    report.add(paired("full_greetings.memory.tuned",
                      "server memory after every round, Ice.ThreadPool.Server.Size=8 with Serialize=1", "MiB",
                      {tunedMiB}, "default thread pool", {defaultMiB}));
}

}
