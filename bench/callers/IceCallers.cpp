/*
 * Greets over one Ice connection per port for a fixed window and counts the answers, either with
 * callbacks that each send the next call or with a blocking thread per connection. In both forms
 * each caller reports its end to a shared Finish, and the measuring thread waits there before it
 * adds up the counts and reads the clocks. For several processes, the settings travel as
 * command-line arguments, which iceCallersProcessMain turns back into a call of callWithIce.
 */
#include "callers/IceCallers.h"

#include "Bench.h"
#include "support/Caller.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace greeting
{

namespace
{

std::chrono::nanoseconds
processCpuTime()
{
    timespec t;
    // This clock adds up all threads of the process, so Ice's pool threads and the sync callers'
    // threads are both in the figure.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Counts the callers down as each ends; the waiting thread wakes once all have.
class Finish
{
public:
    explicit Finish(std::size_t callers) :
        _running(callers)
    {
    }

    void done(const std::string& failure = std::string())
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(!failure.empty() && _failure.empty())
        {
            _failure = failure;
        }
        // Each caller must get here exactly once, whether it failed or not. The count is unsigned,
        // so an extra call would release wait early or wrap past zero.
        if(--_running == 0)
        {
            _allDone.notify_all();
        }
    }

    // Returns the first failure, or nothing when every caller ended well.
    std::string wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition is checked before sleeping, so callers that all ended earlier, or a count
        // of zero, let this return at once.
        _allDone.wait(lock, [this] { return _running == 0; });
        return _failure;
    }

private:
    std::mutex _mutex;
    std::condition_variable _allDone;
    std::size_t _running;
    std::string _failure;
};

const Ice::ByteSeq none;

// One caller on the callback form: each answer's callback sends its next
// greeting until the window has passed.
class CallbackCaller : public IceUtil::Shared
{
public:
    CallbackCaller(const Demo::HelloPrx& hello, Finish& finish) :
        _hello(hello),
        _finish(finish),
        _answered(0)
    {
    }

    void start(Clock::time_point end)
    {
        // Set before the first call goes out, because its callback may run on a pool thread before
        // start returns.
        _end = end;
        next();
    }

    void response()
    {
        // Counted before the clock is checked, so the answer that arrives after the window is
        // included. The elapsed time, read later, covers it too.
        ++_answered;
        if(Clock::now() < _end)
        {
            next();
        }
        else
        {
            _finish.done();
        }
    }

    void exception(const Ice::Exception& ex)
    {
        _finish.done(ex.what());
    }

    long answered() const { return _answered; }

private:
    void next()
    {
        // The handle made from this keeps the caller alive while its greeting is in flight. Only
        // one is in flight at a time, since the next is sent from the answer to the last.
        _hello->begin_sayHello(0, std::make_pair(none.data(), none.data()),
                               Demo::newCallback_Hello_sayHello(IceUtil::Handle<CallbackCaller>(this),
                                                                &CallbackCaller::response, &CallbackCaller::exception));
    }

    const Demo::HelloPrx _hello;
    Finish& _finish;
    Clock::time_point _end;
    std::atomic<long> _answered;
};
using CallbackCallerPtr = IceUtil::Handle<CallbackCaller>;

Ice::CommunicatorPtr
callersCommunicator(const IceCallerSettings& settings)
{
    const std::string threads = std::to_string(settings.clientThreads);
    // With size and maximum equal the pool cannot grow, so the run uses the thread count that was
    // asked for.
    return testCommunicator(
        Layers().set("Ice.ThreadPool.Client.Size", threads).set("Ice.ThreadPool.Client.SizeMax", threads));
}

}

const char*
formName(IceForm form)
{
    return form == IceForm::sync ? "sync" : "callback";
}

Calls
callWithIce(const std::vector<int>& ports, const IceCallerSettings& settings, std::chrono::milliseconds window,
            const std::function<void()>& ready)
{
    const Ice::CommunicatorHolder holder(callersCommunicator(settings));
    const Ice::CommunicatorPtr communicator = holder.communicator();
    // A connection of its own for each caller, made before the clock starts.
    std::vector<Demo::HelloPrx> proxies;
    for(std::size_t i = 0; i < ports.size(); ++i)
    {
        const Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(
            communicator->stringToProxy("hello:tcp -h 127.0.0.1 -p " + std::to_string(ports[i]) + " -t 10000")
                ->ice_connectionId("caller" + std::to_string(i)));
        // A proxy connects only when first needed; asking for the connection forces that here, and
        // a port that refuses throws before ready runs.
        hello->ice_getConnection();
        proxies.push_back(hello);
    }
    if(ready)
    {
        ready();
    }
    Finish finish(proxies.size());
    long answered = 0;
    const std::chrono::nanoseconds cpuBefore = processCpuTime();
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + window;
    if(settings.form == IceForm::callback)
    {
        std::vector<CallbackCallerPtr> callers;
        for(const auto& hello : proxies)
        {
            callers.push_back(new CallbackCaller(hello, finish));
        }
        // All callers share one end time. One that starts late still sends a greeting, as the
        // clock is checked only after an answer.
        for(const auto& caller : callers)
        {
            caller->start(end);
        }
        const std::string failure = finish.wait();
        if(!failure.empty())
        {
            throw std::runtime_error("a caller's greeting failed: " + failure);
        }
        for(const auto& caller : callers)
        {
            answered += caller->answered();
        }
    }
    else
    {
        std::atomic<long> total(0);
        std::vector<std::thread> threads;
        for(const auto& hello : proxies)
        {
            // The proxy is captured by value because the loop variable moves on; the rest are
            // references to locals that outlive the joined threads.
            threads.emplace_back([&, hello] {
                long n = 0;
                try
                {
                    do
                    {
                        hello->sayHello(0, std::make_pair(none.data(), none.data()));
                        ++n;
                    }
                    while(Clock::now() < end);
                    finish.done();
                }
                catch(const Ice::Exception& ex)
                {
                    finish.done(ex.what());
                }
                total += n;
            });
        }
        const std::string failure = finish.wait();
        // Waiting on finish is not enough: a thread adds its count to total after calling done, so
        // total is complete only after the joins. They also come before the throw, since
        // destroying a joinable thread ends the program.
        for(auto& t : threads)
        {
            t.join();
        }
        if(!failure.empty())
        {
            throw std::runtime_error("a caller's greeting failed: " + failure);
        }
        answered = total;
    }
    // The real time is used, not the window, because the last answers run over it: a 1000 ms
    // window whose last answer comes at 1004 ms gives 1.004 seconds.
    const double seconds = millisecondsSince(begin) / 1000;
    const auto cpu = std::chrono::duration_cast<std::chrono::microseconds>(processCpuTime() - cpuBefore);
    return Calls{answered, seconds, cpu, 0};
}

Calls
callWithIceFromProcesses(const std::vector<int>& ports, const IceCallerSettings& settings, int processes,
                         std::chrono::milliseconds window)
{
    // The order must match the argv indexes read in iceCallersProcessMain: form at 2, threads at
    // 3, window at 4.
    return callFromProcesses({"--ice-callers", formName(settings.form), std::to_string(settings.clientThreads),
                              std::to_string(window.count())},
                             ports, processes, window);
}

int
iceCallersProcessMain(int argc, char* argv[])
{
    return callersProcess(argc, argv, 5, "--ice-callers callback|sync CLIENT_THREADS WINDOW_MS PORT...",
                          [argv](const std::vector<int>& ports, const std::function<void()>& ready) {
                              IceCallerSettings settings;
                              settings.form = std::string(argv[2]) == "sync" ? IceForm::sync : IceForm::callback;
                              settings.clientThreads = std::atoi(argv[3]);
                              return callWithIce(ports, settings, std::chrono::milliseconds(std::atoi(argv[4])), ready);
                          });
}

}
