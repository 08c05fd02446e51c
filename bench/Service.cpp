/*
 * Runs a real server for one benchmark and drives it as its client. Greetings are started without
 * waiting for their answers, then a shutdown ends them and the cancellations are counted.
 */
#include "Service.h"

namespace greeting
{

namespace
{

const int waitForever = 3600 * 1000;

}

std::pair<const Ice::Byte*, const Ice::Byte*>
range(const Ice::ByteSeq& bytes)
{
    // The pointers lead into bytes, which must outlive their use.
    return std::make_pair(bytes.data(), bytes.data() + bytes.size());
}

Service::Service()
{
    hello->ice_ping();
}

Service::~Service()
{
    // An exception must not leave a destructor. The shutdown can fail here when
    // shutdownCancelling() has already ended the server.
    try
    {
        hello->shutdown();
        server.wait();
    }
    catch(const Ice::Exception&)
    {
    }
}

std::vector<Ice::AsyncResultPtr>
Service::startWaiting(int count, const Ice::ByteSeq& payload, const std::vector<Demo::HelloPrx>& proxies)
{
    std::vector<Ice::AsyncResultPtr> results;
    results.reserve(static_cast<std::size_t>(count));
    for(int i = 0; i < count; ++i)
    {
        // Taken in turn: with four proxies, greetings 0, 4 and 8 go to the first. The list must
        // not be empty.
        results.push_back(proxies[static_cast<std::size_t>(i) % proxies.size()]->begin_sayHello(waitForever, range(payload)));
    }
    const Ice::ByteSeq none;
    for(const auto& p : proxies)
    {
        p->sayHello(0, range(none));
    }
    return results;
}

int
Service::shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting, std::chrono::microseconds& serverCpu)
{
    const std::chrono::microseconds before = server.cpuTime();
    hello->shutdown();
    int canceled = 0;
    for(const auto& r : waiting)
    {
        try
        {
            // A result has to be ended on the proxy that began it, and they differ within the
            // list. Other exceptions than a cancellation leave the method.
            Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r);
        }
        catch(const Demo::RequestCanceledException&)
        {
            ++canceled;
        }
    }
    // Read before the server is reaped: one that has already ended is still
    // there, with its processor time, until wait() collects it.
    serverCpu = server.cpuTime() - before;
    server.wait();
    return canceled;
}

int
Service::shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting)
{
    std::chrono::microseconds unused(0);
    return shutdownCancelling(waiting, unused);
}

}
