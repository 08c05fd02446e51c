#ifndef SUPPORT_QUEUE_FAKES_H
#define SUPPORT_QUEUE_FAKES_H

// Stand-ins for what the work queue meets: the middleware's dispatch
// callbacks, which record their answers, and a caller's connection.

#include <Hello.h>

#include <Ice/Connection.h>
#include <Ice/LocalException.h>
#include <IceUtil/Monitor.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace greeting
{

using Clock = std::chrono::steady_clock;

// What the fake callbacks were told, in the order they were told it.
class Recorder
{
public:
    struct Answer
    {
        int id;
        std::string outcome;
        Clock::time_point at;
    };

    void record(int id, const std::string& outcome)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _answers.push_back(Answer{id, outcome, Clock::now()});
        _monitor.notifyAll();
    }

    // Waits (bounded) until count answers have arrived and returns them all.
    std::vector<Answer> waitFor(std::size_t count)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while(_answers.size() < count && Clock::now() < deadline)
        {
            _monitor.timedWait(IceUtil::Time::milliSeconds(20));
        }
        return _answers;
    }

    std::vector<Answer> answers()
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _answers;
    }

    void released(int id)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _released.push_back(id);
    }

    // The callbacks that have been freed, in the order they were.
    std::vector<int> released()
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _released;
    }

private:
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    std::vector<Answer> _answers;
    std::vector<int> _released;
};

// A stand-in for the middleware's dispatch callback that records its answer
// and its release; optionally every answer throws after it was recorded.
class FakeCallback final : public Demo::AMD_Hello_sayHello
{
public:
    FakeCallback(Recorder& recorder, int id, bool throws = false) :
        _recorder(recorder), _id(id), _throws(throws)
    {
    }

    ~FakeCallback() override { _recorder.released(_id); }

    void ice_response() override { done("response"); }
    void ice_exception() override { done("unknown exception"); }

    void ice_exception(const std::exception& ex) override
    {
        done(dynamic_cast<const Demo::RequestCanceledException*>(&ex) ? "canceled" : ex.what());
    }

private:
    void done(const std::string& outcome)
    {
        _recorder.record(_id, outcome);
        if(_throws)
        {
            throw std::runtime_error("answer failed");
        }
    }

    Recorder& _recorder;
    const int _id;
    const bool _throws;
};

// The answers as "id outcome", in order.
inline std::vector<std::string>
outcomes(const std::vector<Recorder::Answer>& answers)
{
    std::vector<std::string> result;
    for(const auto& a : answers)
    {
        result.push_back(std::to_string(a.id) + " " + a.outcome);
    }
    return result;
}

// A caller's connection, as the queue sees it: it records the close callback
// that the queue gives it, and closes when the test says, running that
// callback on a thread of its own as the middleware's thread pool does. One
// that closesWhenWatched closes as the callback is given: on another thread,
// while the queue's add() is still running, which waits for it.
class FakeConnection final : public Ice::Connection
{
public:
    explicit FakeConnection(bool closesWhenWatched = false) :
        _closesWhenWatched(closesWhenWatched)
    {
    }

    void setCloseCallback(const Ice::CloseCallbackPtr& callback) override
    {
        _callback = callback;
        _watched = true;
        if(_closesWhenWatched)
        {
            closeNow();
        }
    }

    // Whether the queue gave it a close callback.
    bool watched() const { return _watched; }

    // Runs the close callback on another thread and waits for it.
    void closeNow()
    {
        _closed = true;
        const Ice::ConnectionPtr self = this;
        const Ice::CloseCallbackPtr callback = _callback;
        std::thread closing([&] {
            if(callback)
            {
                callback->closed(self);
            }
        });
        closing.join();
    }

    // How often it was closed, and the info it gives (empty unless set).
    int closes() const { return _closes; }
    void setInfo(const Ice::ConnectionInfoPtr& info) { _info = info; }

    void close(Ice::ConnectionClose) ICE_NOEXCEPT override { ++_closes; }
    Ice::ObjectPrx createProxy(const Ice::Identity&) const override { return nullptr; }
    void setAdapter(const Ice::ObjectAdapterPtr&) override {}
    Ice::ObjectAdapterPtr getAdapter() const ICE_NOEXCEPT override { return nullptr; }
    Ice::EndpointPtr getEndpoint() const ICE_NOEXCEPT override { return nullptr; }
    void flushBatchRequests(Ice::CompressBatch) override {}
    Ice::AsyncResultPtr begin_flushBatchRequests(Ice::CompressBatch) override { return unused(); }
    Ice::AsyncResultPtr begin_flushBatchRequests(Ice::CompressBatch, const Ice::CallbackPtr&,
                                                 const Ice::LocalObjectPtr&) override
    {
        return unused();
    }
    Ice::AsyncResultPtr begin_flushBatchRequests(Ice::CompressBatch, const Ice::Callback_Connection_flushBatchRequestsPtr&,
                                                 const Ice::LocalObjectPtr&) override
    {
        return unused();
    }
    void end_flushBatchRequests(const Ice::AsyncResultPtr&) override {}
    void setHeartbeatCallback(const Ice::HeartbeatCallbackPtr&) override {}
    void heartbeat() override {}
    Ice::AsyncResultPtr begin_heartbeat() override { return unused(); }
    Ice::AsyncResultPtr begin_heartbeat(const Ice::CallbackPtr&, const Ice::LocalObjectPtr&) override
    {
        return unused();
    }
    Ice::AsyncResultPtr begin_heartbeat(const Ice::Callback_Connection_heartbeatPtr&,
                                        const Ice::LocalObjectPtr&) override
    {
        return unused();
    }
    void end_heartbeat(const Ice::AsyncResultPtr&) override {}
    void setACM(const IceUtil::Optional<Ice::Int>&, const IceUtil::Optional<Ice::ACMClose>&,
                const IceUtil::Optional<Ice::ACMHeartbeat>&) override
    {
    }
    Ice::ACM getACM() ICE_NOEXCEPT override { return Ice::ACM(); }
    std::string type() const ICE_NOEXCEPT override { return "fake"; }
    Ice::Int timeout() const ICE_NOEXCEPT override { return -1; }
    std::string toString() const ICE_NOEXCEPT override { return "fake connection"; }
    Ice::ConnectionInfoPtr getInfo() const override { return _info; }
    void setBufferSize(Ice::Int, Ice::Int) override {}
    void throwException() const override
    {
        if(_closed)
        {
            throw Ice::CloseConnectionException(__FILE__, __LINE__);
        }
    }

private:
    static Ice::AsyncResultPtr unused()
    {
        throw Ice::FeatureNotSupportedException(__FILE__, __LINE__, "not in the fake connection");
    }

    const bool _closesWhenWatched;
    Ice::CloseCallbackPtr _callback;
    bool _watched = false;
    std::atomic<bool> _closed{false};
    std::atomic<int> _closes{0};
    Ice::ConnectionInfoPtr _info;
};

using FakeConnectionPtr = IceUtil::Handle<FakeConnection>;

}

#endif
