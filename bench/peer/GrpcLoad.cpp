/*
 * Drives a gRPC greeting server and counts what its callers achieve. concurrentGreetings() opens
 * one channel per caller, sends a first greeting on each, and only then reads the clocks and hands
 * over to callUntil() or callSynchronously(). On the callback API the calls chain themselves on
 * gRPC's threads while the calling thread blocks in Answers until each caller has reported once.
 * fullGreetings() uses the same pieces for one caller that sends one greeting after the other.
 */
#include "GrpcLoad.h"

#include "greeting_peer.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <time.h>
#include <vector>

namespace greeting
{

namespace
{

using Clock = std::chrono::steady_clock;

std::chrono::microseconds
processCpu()
{
    // The kernel's count in nanoseconds, every thread of gRPC's included.
    timespec used = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(used.tv_sec) +
                                                                 std::chrono::nanoseconds(used.tv_nsec));
}

// A channel of its own: without a local subchannel pool, channels to the
// same address share one connection.
std::shared_ptr<grpc::Channel>
ownChannel(int port)
{
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // -1 means no limit, so the channel bounds a greeting's size in neither direction.
    args.SetMaxSendMessageSize(-1);
    args.SetMaxReceiveMessageSize(-1);
    const std::shared_ptr<grpc::Channel> channel =
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
    // A new channel stays idle until it is used or asked to connect. This wait makes the
    // connection now and turns an absent server into an error after 10 s.
    if(!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)))
    {
        throw std::runtime_error("the gRPC peer's server did not accept a connection");
    }
    return channel;
}

// Waits for the answers of calls made on the callback API.
class Answers
{
public:
    void expect(long count)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _pending += count;
    }

    void done(bool ok)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _failed = _failed || !ok;
        if(--_pending == 0)
        {
            // Notified with the lock held: the waiting thread has this object on its stack and
            // cannot leave wait() and destroy it before the lock is released.
            _allDone.notify_all();
        }
    }

    // Throws when a call failed.
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _allDone.wait(lock, [this]() { return _pending == 0; });
        if(_failed)
        {
            throw std::runtime_error("a greeting to the gRPC peer failed");
        }
    }

private:
    std::mutex _mutex;
    std::condition_variable _allDone;
    // Reports still due: one per caller in concurrentGreetings(), however many greetings that
    // caller sends, and one per greeting in fullGreetings().
    long _pending = 0;
    bool _failed = false;
};

// One caller: its connection and the call it has in flight. The context
// and the reply belong to that call; a fresh context is made for each.
struct Caller
{
    std::unique_ptr<greetingpeer::Hello::Stub> stub;
    std::unique_ptr<grpc::ClientContext> context;
    greetingpeer::GreetingRequest request;
    greetingpeer::GreetingReply reply;
    long answered = 0;
};

// Sends caller's next greeting; its callback sends the one after it until
// end, then reports the caller done.
void
callUntil(Caller& caller, Clock::time_point end, Answers& answers)
{
    // A ClientContext serves a single call, so the one of the call before, which has been answered
    // by now, is replaced.
    caller.context = std::make_unique<grpc::ClientContext>();
    caller.stub->async()->SayHello(caller.context.get(), &caller.request, &caller.reply,
                                   [&caller, end, &answers](grpc::Status status) {
                                       if(!status.ok())
                                       {
                                           // A failed caller reports at once and sends nothing
                                           // more. The others go on until end, and wait() throws
                                           // only after they have reported too.
                                           answers.done(false);
                                           return;
                                       }
                                       // Needs no atomic: a caller has one greeting in flight, so
                                       // its callbacks follow one another, and the total is read
                                       // only after wait() has returned.
                                       ++caller.answered;
                                       // Checked only after an answer, so a caller sends at least
                                       // one greeting, and its last answer may come after end.
                                       if(Clock::now() < end)
                                       {
                                           callUntil(caller, end, answers);
                                       }
                                       else
                                       {
                                           answers.done(true);
                                       }
                                   });
}

// Each caller a thread of its own, calling and waiting until end.
void
callSynchronously(std::vector<std::unique_ptr<Caller>>& all, Clock::time_point end)
{
    std::atomic<bool> failed(false);
    std::vector<std::thread> threads;
    for(const auto& c : all)
    {
        Caller& caller = *c;
        threads.emplace_back([&caller, end, &failed]() {
            while(Clock::now() < end)
            {
                grpc::ClientContext context;
                if(!caller.stub->SayHello(&context, caller.request, &caller.reply).ok())
                {
                    // An exception that left the thread would end the process, so the failure is
                    // carried out in a flag and thrown after the joins.
                    failed = true;
                    return;
                }
                ++caller.answered;
            }
        });
    }
    for(auto& t : threads)
    {
        t.join();
    }
    if(failed)
    {
        throw std::runtime_error("a greeting to the gRPC peer failed");
    }
}

}

GrpcCalls
concurrentGreetings(int port, int callers, std::chrono::milliseconds window, GrpcApi api)
{
    const auto kept = std::make_shared<std::vector<std::unique_ptr<Caller>>>();
    std::vector<std::unique_ptr<Caller>>& all = *kept;
    for(int i = 0; i < callers; ++i)
    {
        all.push_back(std::make_unique<Caller>());
        all.back()->stub = greetingpeer::Hello::NewStub(ownChannel(port));
        // This first greeting is left out of answered, which counts only those of the window.
        grpc::ClientContext context;
        if(!all.back()->stub->SayHello(&context, all.back()->request, &all.back()->reply).ok())
        {
            throw std::runtime_error("the gRPC peer did not answer a first greeting");
        }
    }

    const std::chrono::microseconds cpuBefore = processCpu();
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + window;
    if(api == GrpcApi::sync)
    {
        callSynchronously(all, end);
    }
    else
    {
        Answers answers;
        answers.expect(callers);
        for(const auto& caller : all)
        {
            callUntil(*caller, end, answers);
        }
        answers.wait();
    }
    // Measured, not taken from window, because greetings in flight at end are still awaited and
    // counted: with a window of 1000 ms and the last answer at 1004 ms, the rate is taken over
    // 1.004 s.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    long answered = 0;
    for(const auto& caller : all)
    {
        answered += caller->answered;
    }
    return GrpcCalls{answered, seconds, processCpu() - cpuBefore, kept};
}

Channels
fullGreetings(int port, int count, std::size_t bytes, GrpcApi api)
{
    const auto kept = std::make_shared<Caller>();
    Caller& caller = *kept;
    caller.stub = greetingpeer::Hello::NewStub(ownChannel(port));
    // Written once: every page resident, as the greeting client's payload
    // is by the time it is copied into the request.
    caller.request.set_payload(std::string(bytes, '\0'));
    for(int i = 0; i < count; ++i)
    {
        if(api == GrpcApi::sync)
        {
            grpc::ClientContext context;
            if(!caller.stub->SayHello(&context, caller.request, &caller.reply).ok())
            {
                throw std::runtime_error("a greeting to the gRPC peer failed");
            }
            continue;
        }
        Answers answers;
        answers.expect(1);
        caller.context = std::make_unique<grpc::ClientContext>();
        caller.stub->async()->SayHello(caller.context.get(), &caller.request, &caller.reply,
                                       [&answers](grpc::Status status) { answers.done(status.ok()); });
        answers.wait();
    }
    // The Caller owns the stub and the stub holds the channel, so the connection stays open for as
    // long as the returned pointer is kept.
    return kept;
}

}
