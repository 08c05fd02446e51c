// Many full greetings at once: 1, 4 and 8 callers, each on a connection of
// its own, each sending immediate greetings of 60,000,000 bytes one after
// the other, to the shipped server (its default pool) and to one with the
// pool recommended for many callers. Against as many raw loopback TCP
// streams of the same bytes in the same rounds. The callers write the
// middleware's request from one buffer built beforehand, as the streams
// send theirs, so that the figure is the server's; servers and callers run
// on cores of their own (Cores.h).

#include "Benchmarks.h"
#include "Cores.h"
#include "RawRoundTrip.h"
#include "support/Network.h"
#include "support/Programs.h"
#include "support/Wire.h"

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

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

// callers callers each sending count greetings of request to the server on
// port; the wall time in ms until every one is answered.
double
fullGreetings(int port, const wire::Bytes& request, int callers, int count)
{
    std::vector<std::unique_ptr<RawConnection>> connections;
    for(int c = 0; c < callers; ++c)
    {
        connections.push_back(std::make_unique<RawConnection>(port));
        wire::Bytes validation;
        if(!wire::receiveMessage(connections.back()->fd(), validation))
        {
            throw std::runtime_error("the server did not validate a connection");
        }
    }
    std::atomic<bool> go(false);
    std::atomic<bool> failed(false);
    std::vector<std::thread> threads;
    for(const auto& connection : connections)
    {
        const int fd = connection->fd();
        threads.emplace_back([fd, count, &request, &go, &failed]() {
            while(!go)
            {
                std::this_thread::yield();
            }
            for(int i = 0; i < count; ++i)
            {
                if(!sendAll(fd, request.data(), request.size()) || !receiveReply(fd))
                {
                    failed = true;
                    return;
                }
            }
        });
    }
    const Clock::time_point begin = Clock::now();
    go = true;
    for(auto& t : threads)
    {
        t.join();
    }
    const double ms = millisecondsSince(begin);
    if(failed)
    {
        throw std::runtime_error("a full greeting failed");
    }
    return ms;
}

}

void
fullGreetingsAtOnce(const Settings& s, Report& report)
{
    const Cores& cores = Cores::machine();
    const OnCores onCallers(cores.callers());
    std::unique_ptr<ServerProgram> standard, tuned;
    {
        const OnCores onServers(cores.servers());
        standard = std::make_unique<ServerProgram>();
        tuned = std::make_unique<ServerProgram>(Layers(), std::vector<std::string>{"--Ice.ThreadPool.Server.Size=8"});
    }
    standard->waitUntilReady();
    tuned->waitUntilReady();
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, greetingPayloadSize));
    fullGreetings(standard->port(), request, 8, 1); // warm up the servers' allocators
    fullGreetings(tuned->port(), request, 8, 1);

    // Greetings per second, by callers.
    std::map<int, std::vector<double>> ofDefault, ofTuned, ofRaw;
    const int count = s.fullGreetings;
    for(int round = 0; round < s.rounds; ++round)
    {
        for(int callers : callerCounts)
        {
            const double greetings = callers * count * 1000.0;
            ofRaw[callers].push_back(greetings / rawStreams(request.size(), callers, count));
            ofDefault[callers].push_back(greetings / fullGreetings(standard->port(), request, callers, count));
            ofTuned[callers].push_back(greetings / fullGreetings(tuned->port(), request, callers, count));
        }
    }
    standard->stop();
    tuned->stop();
    for(int callers : callerCounts)
    {
        const std::string c = std::to_string(callers);
        const std::string who = c + (callers == 1 ? " caller" : " callers");
        const std::string streams = c + (callers == 1 ? " raw TCP stream" : " raw TCP streams");
        report.add(paired("full_greetings.default." + c,
                          "60,000,000-byte immediate greetings from " + who + " at once, default thread pool",
                          "/s", ofDefault[callers], streams, ofRaw[callers],
                          callers == 1 ? Goal() : ratioAtLeast(0.8, "four fifths of the raw streams")));
        report.add(paired("full_greetings.tuned." + c,
                          "60,000,000-byte immediate greetings from " + who + " at once, Ice.ThreadPool.Server.Size=8",
                          "/s", ofTuned[callers], streams, ofRaw[callers]));
    }
}

}
