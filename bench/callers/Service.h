#ifndef BENCH_SERVICE_H
#define BENCH_SERVICE_H

#include "support/Caller.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace greeting
{

// The bytes of a payload in the form a greeting takes.
std::pair<const Ice::Byte*, const Ice::Byte*> range(const Ice::ByteSeq& bytes);

// The real server for one benchmark, with the benchmark as its caller;
// shut down with the object.
class Service : public RunningServer
{
public:
    Service();
    ~Service();

    // Starts count delayed greetings that wait far longer than the benchmark,
    // spread over the given proxies, and returns once the server has queued
    // them all (an immediate greeting behind them on each connection).
    std::vector<Ice::AsyncResultPtr> startWaiting(int count, const Ice::ByteSeq& payload,
                                                  const std::vector<Demo::HelloPrx>& proxies);

    // The same, each greeting's outcome taken by an AMI callback (the
    // shipped client's form for a delayed greeting), counted by cancels.
    class Cancels;
    using CancelsPtr = IceUtil::Handle<Cancels>;
    CancelsPtr startWaitingWithCallbacks(int count, const Ice::ByteSeq& payload,
                                         const std::vector<Demo::HelloPrx>& proxies);

    // What a shutdown cost the server from its start until the caller had
    // taken the last cancellation: all its threads' processor time, and its
    // busiest thread's (the one that cancels, and writes the replies that
    // the caller's socket takes at once).
    struct Cancelling
    {
        int canceled = 0;
        std::chrono::microseconds serverCpu{0};
        std::chrono::microseconds busiestThreadCpu{0};
    };

    // Shuts the server down and returns how many waiting greetings were
    // cancelled, the caller collecting them in the order they were started
    // (end_sayHello on each), or by their callbacks.
    Cancelling shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting);
    Cancelling shutdownCancelling(const CancelsPtr& waiting);

private:
    Cancelling shutdownCancelling(const std::function<int()>& collect);
};

// The outcomes of waiting greetings, as their callbacks take them.
class Service::Cancels : public IceUtil::Shared
{
public:
    explicit Cancels(int expected);

    void response();
    void exception(const Ice::Exception& ex);

    // Waits until every greeting has had its outcome; how many were cancelled.
    int wait();

private:
    void arrived(bool canceled);

    std::mutex _mutex;
    std::condition_variable _allArrived;
    int _expected;
    int _arrived;
    int _canceled;
};

}

#endif
