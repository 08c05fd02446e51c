#ifndef CALLER_CONNECTIONS_H
#define CALLER_CONNECTIONS_H

#include "GreetingStats.h"

#include <Ice/Communicator.h>
#include <Ice/Connection.h>
#include <Ice/Instrumentation.h>
#include <Ice/ObjectAdapter.h>
#include <Ice/Properties.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace greeting
{

// What the server knows of its callers' connections, through the
// middleware's instrumentation (the communicator's observer):
//
// - the bytes of replies that wait unsent on each connection: every reply
//   handed to a connection (a dispatch observer's reply(size), whose message
//   is size + 18 bytes on the wire) less what the connection has written
//   (its observer's sentBytes). A connection whose caller leaves more than
//   Greeting.MaxUnreadBytes unread is closed forcefully, and counted. The
//   middleware queues such replies without any bound of its own: one caller
//   that pipelines pings and never reads made the server hold 2.6 GiB in 15 s.
// - the connection itself, from its first dispatch on: no call of the
//   middleware lists an adapter's connections, and a stop closes those still
//   open once the close's bound is over (closeAll).
// - requests larger than Ice.MessageSizeMax: the middleware closes their
//   connection with Ice::MemoryLimitException, which the connection's
//   observer is told (failed), and they are counted.
// - TLS handshakes that fail (a caller's certificate of another authority,
//   or none where IceSSL.VerifyPeer=2 asks for one): the middleware says
//   nothing of a connection that fails before it is established; its
//   observer is told SecurityException, and they are counted.
//
// The middleware calls a connection's observer with that connection's lock
// held, so nothing here calls a connection from an observer: closing and
// letting go of connections is the own thread's work. A connection holds
// its observer, so an observer never holds its connection (a cycle that
// would keep both for ever); the table below does, until the connection has
// closed.
//
// Where the middleware's administration is on (Ice.Admin.*, the grid's
// servers, Greeting.Metrics), its metrics stand between the middleware and
// this observer and pass on only what an enabled metrics view covers; the
// view that configure() adds covers every connection and dispatch, and
// seesReplies() checks at start that calls come through.
class CallerConnections final : public Ice::Instrumentation::CommunicatorObserver
{
public:
    // Before the communicator is made from properties: the metrics view that
    // passes every connection and dispatch on (where the administration is on).
    static void configure(const Ice::PropertiesPtr& properties);

    CallerConnections();
    ~CallerConnections() override;

    CallerConnections(const CallerConnections&) = delete;
    CallerConnections& operator=(const CallerConnections&) = delete;

    // Before the adapter is active: the bound on a connection's unread
    // replies, in bytes (0: none), and where the closed connections and the
    // oversized requests are counted. Starts the own thread.
    void start(std::int64_t maxUnreadBytes, const GreetingStatsPtr& stats);

    // Whether the communicator's observer, as the middleware calls it, passes
    // this one the replies and the bytes sent (false: the bound would see
    // nothing). Tries it with a connection and a dispatch of its own that no
    // caller sees, on adapter.
    bool seesReplies(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& adapter);

    // Closes every connection that has dispatched a request and is still
    // open, forcefully, from the calling thread.
    void closeAll();

    // Joins the own thread and lets go of the closed connections it had
    // left; connections that pass the bound from now on are no longer
    // closed for it, and nothing is counted any more. On no observer's call.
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

    // One connection's bytes: shared by its observer, its dispatches'
    // observers and the table below; never holds the connection.
    struct Account : public IceUtil::Shared
    {
        std::atomic<std::int64_t> replied{0}; // replies handed to the connection, as bytes on the wire
        std::atomic<std::int64_t> sent{0};    // bytes the connection has written
        std::atomic<bool> closing{false};     // handed to the own thread to be closed
        std::atomic<bool> established{false}; // past its validation (on a secure endpoint, its TLS handshake)
    };
    using AccountPtr = IceUtil::Handle<Account>;

    // From the observers: a reply of size bytes handed to the connection of
    // account (account may be empty: a collocated call); a request larger
    // than Ice.MessageSizeMax; a TLS handshake that failed.
    void replied(const AccountPtr& account, int size);
    void sent(const AccountPtr& account, int bytes);
    void oversized();
    void handshakeFailed();
    // The connection of info has closed.
    void closed(const Ice::ConnectionInfo* info);

private:
    void work();

    // A connection known by its first dispatch; con empty until then.
    struct Entry
    {
        AccountPtr account;
        Ice::ConnectionPtr con;
    };

    // Set by start(), read by the observers afterwards.
    std::int64_t _maxUnreadBytes;
    GreetingStatsPtr _stats;
    std::atomic<bool> _counting;

    // What start-up's check looks for.
    // While it runs: whether a reply and a write came through (the greetings'
    // own path only reads the flag).
    std::atomic<bool> _probing;
    std::atomic<bool> _replySeen;
    std::atomic<bool> _sentSeen;

    // Guards what follows; never held while a connection is called.
    std::mutex _mutex;
    std::condition_variable _wake;
    // Every incoming connection from its first state to its close, by the
    // info the middleware hands the observer (the object that
    // Ice::Connection::getInfo returns), and by the connection once known.
    std::map<const Ice::ConnectionInfo*, Entry> _byInfo;
    std::map<const Ice::Connection*, AccountPtr> _byConnection;
    // For the own thread: connections to close forcefully, and connections
    // to let go of (the last handle of a connection must not go inside its
    // own observer's call).
    std::deque<Ice::ConnectionPtr> _toClose;
    std::deque<Ice::ConnectionPtr> _toRelease;
    bool _stopping;
    std::thread _thread;
};

using CallerConnectionsPtr = IceUtil::Handle<CallerConnections>;

}

#endif
