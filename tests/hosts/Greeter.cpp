// Greets in a loop as the client does, and reports every greeting's outcome:
// immediate greetings one after another, and beside them a delayed one (5 s)
// at a time, the next sent once the last has its answer, each with the
// client's 60,000,000 zero bytes and the client's configuration (Hello.Proxy,
// --Ice.Config=...). One at a time because a replica waits out its delayed
// greetings in turn: more would wait for each other, not for the fault. As in
// the client, every greeting goes through one proxy, and so one connection;
// an immediate greeting's wait is bounded by Greeting.AnswerTimeout (here as
// the proxy's invocation timeout, which bounds the delayed ones too: none of
// them waits that long here).
//
//   greeter SECONDS [--locate-each|--delayed-only|--immediate-only] [--round-trip] [--Ice.xxx=...]
//   greeter --waiting COUNT DELAY_MS [--Ice.xxx=...]
//
// --locate-each asks the locator again for every immediate greeting, as a
// client starting afresh would, instead of keeping the replica it found.
// --delayed-only sends no immediate greetings: a fault then meets a
// connection on which nothing is being written, only an answer awaited.
// --immediate-only sends no delayed greetings. --round-trip first times ten
// pings on the replica's connection, once it is made.
//
// --waiting sends COUNT delayed greetings of DELAY_MS at once, on the one
// connection, then a ping behind them: once it is answered, the replica has
// queued them all, and the greeter says "waiting COUNT HOST PORT" (the
// replica's address and port on the connection). Then it reports
// each greeting's outcome as the loop does, waiting for them as long as an
// immediate greeting's bound and one second more.
//
// One line per greeting on standard output, the times in milliseconds since
// the epoch, so that they compare with a fault's time taken elsewhere:
//
//   immediate|delayed START END ok HOST      HOST: the replica's address
//   immediate|delayed START END failed EXCEPTION
//   delayed START - hung                    not answered when the loop ended
//   round-trip MIN MEDIAN MAX               of the pings, in milliseconds
//
// After SECONDS no greeting is started; the loop then waits for the delayed
// greetings still out, as long as an immediate greeting's bound and one
// second more, and reports each that has not ended as hung.

#include "Payload.h"

#include <Hello.h>
#include <Ice/Ice.h>
#include <IceUtil/IceUtil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace greeting
{

namespace
{

const Ice::Int delayMs = 5000;

long long
now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

IceUtil::Mutex outputMutex;

void
line(const std::string& text)
{
    IceUtil::Mutex::Lock lock(outputMutex);
    std::cout << text << std::endl;
}

std::string
hostOf(const Ice::ConnectionPtr& connection)
{
    // A TLS connection's information holds the TCP connection's beneath it.
    for(Ice::ConnectionInfoPtr info = connection ? connection->getInfo() : Ice::ConnectionInfoPtr(); info;
        info = info->underlying)
    {
        if(const Ice::IPConnectionInfoPtr ip = Ice::IPConnectionInfoPtr::dynamicCast(info))
        {
            return ip->remoteAddress;
        }
    }
    return "?";
}

// The replica's port on the other end of a connection.
std::string
portOf(const Ice::ConnectionPtr& connection)
{
    for(Ice::ConnectionInfoPtr info = connection ? connection->getInfo() : Ice::ConnectionInfoPtr(); info;
        info = info->underlying)
    {
        if(const Ice::IPConnectionInfoPtr ip = Ice::IPConnectionInfoPtr::dynamicCast(info))
        {
            return std::to_string(ip->remotePort);
        }
    }
    return "?";
}

// The outcome of one delayed greeting, reported from the middleware's thread.
class Delayed final : public IceUtil::Shared
{
public:
    explicit Delayed(long long start) : _start(start), _done(false) {}

    void response(const Ice::AsyncResultPtr& r)
    {
        std::string outcome;
        try
        {
            Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r);
            outcome = "ok " + hostOf(r->getProxy()->ice_getCachedConnection());
        }
        catch(const Ice::Exception& e)
        {
            outcome = "failed " + e.ice_id();
        }
        line("delayed " + std::to_string(_start) + " " + std::to_string(now()) + " " + outcome);
        IceUtil::Mutex::Lock lock(_mutex);
        _done = true;
    }

    bool done()
    {
        IceUtil::Mutex::Lock lock(_mutex);
        return _done;
    }

    long long start() const { return _start; }

private:
    const long long _start;
    IceUtil::Mutex _mutex;
    bool _done;
};
typedef IceUtil::Handle<Delayed> DelayedPtr;

}

}

using namespace greeting;

int
main(int argc, char* argv[])
{
    if(argc < 2)
    {
        std::cerr << "usage: " << argv[0]
                  << " SECONDS [--locate-each|--delayed-only|--immediate-only] [--round-trip] [--Ice.xxx=...]"
                  << std::endl;
        return 2;
    }
    const bool waiting = std::string(argv[1]) == "--waiting";
    if(waiting && argc < 4)
    {
        std::cerr << "usage: " << argv[0] << " --waiting COUNT DELAY_MS [--Ice.xxx=...]" << std::endl;
        return 2;
    }
    const int seconds = waiting ? 0 : std::atoi(argv[1]);
    bool locateEach = false;
    bool delayedOnly = false;
    bool immediateOnly = false;
    bool roundTrip = false;
    for(int i = 2; i < argc; ++i)
    {
        locateEach = locateEach || std::string(argv[i]) == "--locate-each";
        delayedOnly = delayedOnly || std::string(argv[i]) == "--delayed-only";
        immediateOnly = immediateOnly || std::string(argv[i]) == "--immediate-only";
        roundTrip = roundTrip || std::string(argv[i]) == "--round-trip";
    }
    try
    {
        Ice::CommunicatorHolder holder(argc, argv);
        const Ice::CommunicatorPtr communicator = holder.communicator();
        // The middleware takes only its own settings from the command line:
        // --Hello.Proxy=... is the greeter's to read.
        communicator->getProperties()->parseCommandLineOptions("Hello", Ice::argsToStringSeq(argc, argv));
        const int bound =
            communicator->getProperties()->getPropertyAsIntWithDefault("Greeting.AnswerTimeout", 60000);
        const Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(
            communicator->propertyToProxy("Hello.Proxy")->ice_invocationTimeout(bound > 0 ? bound : -1));
        const Payload payload(greetingPayloadSize);

        if(roundTrip)
        {
            hello->ice_ping();
            std::vector<long long> times;
            for(int i = 0; i < 10; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                hello->ice_ping();
                times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start).count());
            }
            std::sort(times.begin(), times.end());
            const auto ms = [](long long us) { return std::to_string(us / 1000) + "." + std::to_string(us / 100 % 10); };
            line("round-trip " + ms(times.front()) + " " + ms(times[times.size() / 2]) + " " + ms(times.back()));
        }

        // Every delayed greeting stays here until the end, to tell the hung ones.
        std::vector<DelayedPtr> delayed;
        if(waiting)
        {
            const int count = std::atoi(argv[2]);
            const Ice::Int delay = std::atoi(argv[3]);
            for(int i = 0; i < count; ++i)
            {
                const DelayedPtr d = new Delayed(now());
                delayed.push_back(d);
                hello->begin_sayHello(delay, payload.range(), Ice::newCallback(d, &Delayed::response));
            }
            // One dispatch thread, in order: the ping's answer comes once
            // every greeting before it has been handed to the queue.
            hello->ice_ping();
            const Ice::ConnectionPtr connection = hello->ice_getCachedConnection();
            line("waiting " + std::to_string(count) + " " + hostOf(connection) + " " + portOf(connection));
        }
        const long long end = now() + seconds * 1000LL;
        while(now() < end)
        {
            if(!immediateOnly && (delayed.empty() || delayed.back()->done()))
            {
                const DelayedPtr d = new Delayed(now());
                delayed.push_back(d);
                hello->begin_sayHello(delayMs, payload.range(), Ice::newCallback(d, &Delayed::response));
            }
            if(delayedOnly)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const long long start = now();
            // A proxy keeps the connection it found: only a fresh one, which
            // trusts no cached lookup, asks the locator again.
            const Demo::HelloPrx target =
                locateEach ? Demo::HelloPrx::uncheckedCast(hello->ice_locatorCacheTimeout(0)) : hello;
            std::string outcome;
            try
            {
                target->sayHello(0, payload.range());
                outcome = "ok " + hostOf(target->ice_getCachedConnection());
            }
            catch(const Ice::Exception& e)
            {
                outcome = "failed " + e.ice_id();
            }
            line("immediate " + std::to_string(start) + " " + std::to_string(now()) + " " + outcome);
        }

        const long long giveUp = now() + (bound > 0 ? bound : 60000) + 1000;
        for(const DelayedPtr& d : delayed)
        {
            while(!d->done() && now() < giveUp)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if(!d->done())
            {
                line("delayed " + std::to_string(d->start()) + " - hung");
            }
        }
    }
    catch(const Ice::Exception& e)
    {
        std::cerr << argv[0] << ": " << e << std::endl;
        return 1;
    }
    return 0;
}
