#ifndef CALLER_OBSERVER_H
#define CALLER_OBSERVER_H

#include "ConnectionRegistry.h"
#include "FailedHandshakes.h"
#include "GreetingStats.h"
#include "OversizedRequests.h"
#include "UnreadReplies.h"

#include <Ice/Communicator.h>
#include <Ice/Connection.h>
#include <Ice/Instrumentation.h>
#include <Ice/ObjectAdapter.h>
#include <Ice/Properties.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace greeting
{

// The communicator's one observer (the middleware's instrumentation), which
// hands each job its events of the callers' connections:
//
// - the replies handed to a connection and the bytes it wrote: UnreadReplies,
//   the bound on what a caller leaves unread;
// - a connection's first dispatch and its close: ConnectionRegistry, the
//   connections a stop closes (and a bound cuts);
// - a connection that fails with Ice::MemoryLimitException: OversizedRequests;
// - one that fails its TLS handshake: FailedHandshakes.
//
// The middleware calls a connection's observer with that connection's lock
// held, so nothing here calls a connection from an observer. A connection
// holds its observer, so an observer never holds its connection (a cycle
// that would keep both for ever); the registry does, until it has closed.
//
// Where the middleware's administration is on (Ice.Admin.*, the grid's
// servers, Greeting.Metrics), its metrics stand between the middleware and
// this observer and pass on only what an enabled metrics view covers; the
// view that configure() adds covers every connection and dispatch, and
// seesReplies() checks at start that calls come through.
class CallerObserver final : public Ice::Instrumentation::CommunicatorObserver
{
public:
    // Before the communicator is made from properties: the metrics view that
    // passes every connection and dispatch on (where the administration is on).
    static void configure(const Ice::PropertiesPtr& properties);

    CallerObserver();
    ~CallerObserver() override;

    CallerObserver(const CallerObserver&) = delete;
    CallerObserver& operator=(const CallerObserver&) = delete;

    // Before the adapter is active: the bounds on the memory that unread
    // replies hold, on one connection and on all together, in bytes (0:
    // none), and where the connections cut and the refusals are counted.
    // Starts the registry's thread.
    void start(std::int64_t maxUnreadBytes, std::int64_t maxUnreadBytesTotal, const GreetingStatsPtr& stats);

    // Whether the communicator's observer, as the middleware calls it, passes
    // this one the replies and the bytes sent (false: the bound would see
    // nothing). Tries it with a connection and a dispatch of its own that no
    // caller sees, on adapter.
    bool seesReplies(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& adapter);

    // Closes every connection that has dispatched a request and is still
    // open, forcefully, from the calling thread.
    void closeAll();

    // Nothing is cut or counted any more; joins the registry's thread. On no
    // observer's call.
    void stop();

    Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                        const std::string&) override;
    Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&) override;
    Ice::Instrumentation::ConnectionObserverPtr
    getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
                          Ice::Instrumentation::ConnectionState state,
                          const Ice::Instrumentation::ConnectionObserverPtr& current) override;
    Ice::Instrumentation::ThreadObserverPtr getThreadObserver(const std::string&, const std::string&,
                                                             Ice::Instrumentation::ThreadState,
                                                             const Ice::Instrumentation::ThreadObserverPtr&) override;
    Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrx&, const std::string&,
                                                                     const Ice::Context&) override;
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current& current, int size) override;
    void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&) override;

    // What one incoming connection's observer and its dispatches' observers
    // share; never holds the connection.
    struct Caller : public IceUtil::Shared
    {
        explicit Caller(const UnreadReplies::AccountPtr& account) : account(account) {}

        const UnreadReplies::AccountPtr account;
        std::atomic<bool> established{false}; // past its validation (on a secure endpoint, its TLS handshake)
        const Ice::Connection* connection = nullptr; // from its first dispatch; guarded by the observer's _mutex
    };
    using CallerPtr = IceUtil::Handle<Caller>;

    // From the observers.
    void replied(const CallerPtr& caller, int size);
    void sent(const CallerPtr& caller, int bytes);
    void failed(const CallerPtr& caller, const std::string& exceptionName, bool secure);
    void closed(const Ice::ConnectionInfo* info);

private:
    UnreadReplies _unread;
    ConnectionRegistry _registry;
    OversizedRequests _oversized;
    FailedHandshakes _handshakes;

    // While start-up's check runs: whether a reply and a write came through
    // (the greetings' own path only reads the flag).
    std::atomic<bool> _probing;
    std::atomic<bool> _replySeen;
    std::atomic<bool> _sentSeen;

    // Guards the tables; never held while a connection is called. Every
    // incoming connection from its first state to its close, by the info
    // the middleware hands the observer (the object that
    // Ice::Connection::getInfo returns, the registry's key), and by the
    // connection from its first dispatch: how a dispatch finds its caller.
    std::mutex _mutex;
    std::map<const Ice::ConnectionInfo*, CallerPtr> _byInfo;
    std::map<const Ice::Connection*, CallerPtr> _byConnection;
};

using CallerObserverPtr = IceUtil::Handle<CallerObserver>;

}

#endif
