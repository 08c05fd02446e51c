/*
 * Runs a real server for a benchmark, leaves long-delayed greetings pending on it, and measures
 * the processor time that cancelling them at shutdown takes. One of the startWaiting methods comes
 * first; the matching shutdownCancelling then stops the server and gathers the outcomes, while a
 * sampling thread reads the server's per-thread times from /proc. That shutdown ends the server,
 * so no greeting can follow it on the same Service.
 */
#include "callers/Service.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <dirent.h>
#include <fstream>
#include <map>

namespace greeting
{

namespace
{

const int waitForever = 3600 * 1000;

// Each thread's processor time so far (/proc/PID/task/TID/schedstat, in ns).
std::map<int, std::chrono::nanoseconds>
threadCpuTimes(int pid)
{
    std::map<int, std::chrono::nanoseconds> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    // A process that is gone has no task directory. The empty result adds nothing to the sampler's
    // map, so the times seen earlier stay.
    if(!dir)
    {
        return times;
    }
    while(const dirent* entry = readdir(dir))
    {
        const std::string tid = entry->d_name;
        // Skips the entries "." and "..", which are not thread ids.
        if(tid.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        std::ifstream schedstat(tasks + "/" + tid + "/schedstat");
        long long onCpu = 0;
        // A thread can end between the listing and this read; it is then left out rather than
        // recorded as zero.
        if(schedstat >> onCpu)
        {
            times[std::stoi(tid)] = std::chrono::nanoseconds(onCpu);
        }
    }
    closedir(dir);
    return times;
}

}

std::pair<const Ice::Byte*, const Ice::Byte*>
range(const Ice::ByteSeq& bytes)
{
    return std::make_pair(bytes.data(), bytes.data() + bytes.size());
}

Service::Service()
{
    // Construction returns only after the server has answered once, so a benchmark does not time
    // its start.
    hello->ice_ping();
}

Service::~Service()
{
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
        // Round robin: with 3 proxies, greetings 0 to 4 go to proxies 0, 1, 2, 0, 1. The list must
        // not be empty, as its size is the divisor.
        results.push_back(proxies[static_cast<std::size_t>(i) % proxies.size()]->begin_sayHello(waitForever, range(payload)));
    }
    const Ice::ByteSeq none;
    for(const auto& p : proxies)
    {
        p->sayHello(0, range(none));
    }
    return results;
}

Service::CancelsPtr
Service::startWaitingWithCallbacks(int count, const Ice::ByteSeq& payload, const std::vector<Demo::HelloPrx>& proxies)
{
    const CancelsPtr cancels = new Cancels(count);
    // One callback object serves all the greetings, so their outcomes meet in the same Cancels,
    // which they may reach from several threads.
    const Demo::Callback_Hello_sayHelloPtr callback =
        Demo::newCallback_Hello_sayHello(cancels, &Cancels::response, &Cancels::exception);
    for(int i = 0; i < count; ++i)
    {
        proxies[static_cast<std::size_t>(i) % proxies.size()]->begin_sayHello(waitForever, range(payload), callback);
    }
    const Ice::ByteSeq none;
    for(const auto& p : proxies)
    {
        p->sayHello(0, range(none));
    }
    return cancels;
}

Service::Cancelling
Service::shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting)
{
    return shutdownCancelling([&waiting] {
        int canceled = 0;
        for(const auto& r : waiting)
        {
            try
            {
                // Blocks until this greeting has its outcome. One that was answered normally
                // returns here and is not counted.
                Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r);
            }
            catch(const Demo::RequestCanceledException&)
            {
                ++canceled;
            }
        }
        return canceled;
    });
}

Service::Cancelling
Service::shutdownCancelling(const CancelsPtr& waiting)
{
    return shutdownCancelling([&waiting] { return waiting->wait(); });
}

Service::Cancelling
Service::shutdownCancelling(const std::function<int()>& collect)
{
    Cancelling outcome;
    const std::map<int, std::chrono::nanoseconds> threadsBefore = threadCpuTimes(server.pid());
    // The server's threads end as it stops: each one's time as last seen,
    // read every 2 ms until the caller has taken every cancellation.
    std::map<int, std::chrono::nanoseconds> threadsLast = threadsBefore;
    std::atomic<bool> collected(false);
    std::thread sampler([&] {
        do
        {
            for(const auto& thread : threadCpuTimes(server.pid()))
            {
                // A thread not seen before starts from a zero entry, and max keeps a recorded time
                // from going down.
                threadsLast[thread.first] = std::max(threadsLast[thread.first], thread.second);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while(!collected);
    });
    const std::chrono::microseconds before = server.cpuTime();
    hello->shutdown();
    outcome.canceled = collect();
    // Read before the server is reaped: one that has already ended is still
    // there, with its processor time, until wait() collects it.
    outcome.serverCpu = server.cpuTime() - before;
    collected = true;
    // Until this join the sampler may still write threadsLast, so the loop below must come after
    // it.
    sampler.join();
    for(const auto& thread : threadsLast)
    {
        const auto was = threadsBefore.find(thread.first);
        // A thread that was at 5 ms before and at 12 ms when last seen used 7 ms; one born during
        // the shutdown counts from zero.
        const std::chrono::nanoseconds used = thread.second - (was == threadsBefore.end() ? std::chrono::nanoseconds(0) : was->second);
        outcome.busiestThreadCpu =
            std::max(outcome.busiestThreadCpu, std::chrono::duration_cast<std::chrono::microseconds>(used));
    }
    server.wait();
    return outcome;
}

Service::Cancels::Cancels(int expected) :
    _expected(expected),
    _arrived(0),
    _canceled(0)
{
}

void
Service::Cancels::response()
{
    arrived(false);
}

void
Service::Cancels::exception(const Ice::Exception& ex)
{
    // Another exception still counts as arrived, just not as cancelled, so wait does not hang on a
    // greeting that failed differently.
    arrived(dynamic_cast<const Demo::RequestCanceledException*>(&ex) != nullptr);
}

int
Service::Cancels::wait()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _allArrived.wait(lock, [this] { return _arrived >= _expected; });
    return _canceled;
}

void
Service::Cancels::arrived(bool canceled)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _canceled += canceled ? 1 : 0;
    if(++_arrived == _expected)
    {
        _allArrived.notify_all();
    }
}

}
