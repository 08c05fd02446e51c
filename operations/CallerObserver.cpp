#include "CallerObserver.h"

#include <Ice/Current.h>
#include <Ice/Endpoint.h>
#include <Ice/LocalException.h>

namespace greeting
{

namespace
{

using namespace Ice::Instrumentation;

// The view that passes every connection and dispatch on to this observer
// where the middleware's metrics are on; one group per adapter, so that it
// holds next to nothing.
const char* const fullView = "IceMX.Metrics.GreetingCallers";

// The operation of start-up's own dispatch, which no view of the page accepts.
const char* const probeOperation = "greeting-probe";

class ConnectionObserverI final : public ConnectionObserver
{
public:
    ConnectionObserverI(CallerObserver* owner, const Ice::ConnectionInfoPtr& info,
                        const CallerObserver::CallerPtr& caller, bool secure) :
        _owner(owner),
        _info(info),
        _caller(caller),
        _secure(secure)
    {
    }

    void attach() override {}
    void detach() override {}
    void failed(const std::string& exceptionName) override { _owner->failed(_caller, exceptionName, _secure); }
    void sentBytes(Ice::Int bytes) override { _owner->sent(_caller, bytes); }
    void receivedBytes(Ice::Int) override {}

    const Ice::ConnectionInfoPtr& info() const { return _info; }

    // Past validation (the TLS handshake, on a secure endpoint), the
    // connection is established.
    void established(ConnectionState state)
    {
        if(state != ConnectionStateValidating)
        {
            _caller->established = true;
        }
    }

private:
    // The observer lives within the communicator, and so does its owner.
    CallerObserver* const _owner;
    const Ice::ConnectionInfoPtr _info;
    const CallerObserver::CallerPtr _caller;
    const bool _secure;
};

// One dispatch's: a dispatch is detached from its observer when it ends,
// so this is no object of the connection's.
class DispatchObserverI final : public DispatchObserver
{
public:
    DispatchObserverI(CallerObserver* owner, const CallerObserver::CallerPtr& caller) :
        _owner(owner),
        _caller(caller)
    {
    }

    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void userException() override {}
    void reply(Ice::Int size) override { _owner->replied(_caller, size); }

private:
    CallerObserver* const _owner;
    const CallerObserver::CallerPtr _caller;
};

}

void
CallerObserver::configure(const Ice::PropertiesPtr& properties)
{
    const std::string view = fullView;
    properties->setProperty(view + ".Map.Connection.GroupBy", "parent");
    properties->setProperty(view + ".Map.Dispatch.GroupBy", "parent");
}

CallerObserver::CallerObserver() :
    _probing(false),
    _replySeen(false),
    _sentSeen(false)
{
}

CallerObserver::~CallerObserver()
{
    stop();
}

void
CallerObserver::start(std::int64_t maxUnreadBytes, std::int64_t maxUnreadBytesTotal, const GreetingStatsPtr& stats)
{
    _registry.start();
    _unread.start(maxUnreadBytes, maxUnreadBytesTotal, stats, [this](const void* key) { _registry.cut(key); });
    _oversized.start(stats);
    _handshakes.start(stats);
}

bool
CallerObserver::seesReplies(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& adapter)
{
    const CommunicatorObserverPtr observer = communicator->getObserver();
    if(!observer)
    {
        return false;
    }
    _replySeen = false;
    _sentSeen = false;
    _probing = true;

    // A connection of no adapter, which the page's view does not show; it
    // closes before this returns.
    const Ice::TCPConnectionInfoPtr info = new Ice::TCPConnectionInfo();
    info->incoming = true;
    const Ice::EndpointSeq endpoints = adapter->getEndpoints();
    const Ice::EndpointPtr endpoint = endpoints.empty() ? Ice::EndpointPtr() : endpoints.front();
    const ConnectionObserverPtr connection = observer->getConnectionObserver(info, endpoint, ConnectionStateActive, 0);
    if(connection)
    {
        connection->attach();
        connection->sentBytes(0);
        observer->getConnectionObserver(info, endpoint, ConnectionStateClosed, connection);
        connection->detach();
    }

    Ice::Current current;
    current.adapter = adapter;
    current.id.name = "hello";
    current.operation = probeOperation;
    current.requestId = 1;
    const DispatchObserverPtr dispatch = observer->getDispatchObserver(current, 0);
    if(dispatch)
    {
        dispatch->attach();
        dispatch->reply(0);
        dispatch->detach();
    }
    _probing = false;
    return _replySeen && _sentSeen;
}

void
CallerObserver::closeAll()
{
    _registry.closeAll();
}

void
CallerObserver::stop()
{
    _unread.stop();
    _oversized.stop();
    _handshakes.stop();
    _registry.stop();
}

ObserverPtr
CallerObserver::getConnectionEstablishmentObserver(const Ice::EndpointPtr&, const std::string&)
{
    return 0;
}

ObserverPtr
CallerObserver::getEndpointLookupObserver(const Ice::EndpointPtr&)
{
    return 0;
}

ConnectionObserverPtr
CallerObserver::getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
                                      ConnectionState state, const ConnectionObserverPtr& current)
{
    // With the connection's lock held: only the tables are touched.
    if(!info || !info->incoming)
    {
        return 0;
    }
    const bool secure = endpoint && endpoint->getInfo()->secure();
    if(state == ConnectionStateClosed)
    {
        closed(info.get());
        // A connection that fails its TLS handshake goes from validating to
        // closed at once: the middleware asks for its observer only now.
        if(!current && secure)
        {
            // Closed already: its account is none of the bound's.
            return new ConnectionObserverI(this, info, new Caller(new UnreadReplies::Account(info.get())), true);
        }
        return current;
    }
    const IceUtil::Handle<ConnectionObserverI> same = IceUtil::Handle<ConnectionObserverI>::dynamicCast(current);
    if(same && same->info() == info)
    {
        same->established(state);
        return same;
    }
    CallerPtr caller;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        CallerPtr& known = _byInfo[info.get()];
        if(!known)
        {
            known = new Caller(_unread.open(info.get()));
        }
        caller = known;
    }
    const IceUtil::Handle<ConnectionObserverI> observer = new ConnectionObserverI(this, info, caller, secure);
    observer->established(state);
    return observer;
}

ThreadObserverPtr
CallerObserver::getThreadObserver(const std::string&, const std::string&, ThreadState, const ThreadObserverPtr&)
{
    return 0;
}

InvocationObserverPtr
CallerObserver::getInvocationObserver(const Ice::ObjectPrx&, const std::string&, const Ice::Context&)
{
    return 0;
}

DispatchObserverPtr
CallerObserver::getDispatchObserver(const Ice::Current& current, int)
{
    // On the dispatching thread, without any lock of the connection's.
    CallerPtr caller;
    if(current.con)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto known = _byConnection.find(current.con.get());
            if(known != _byConnection.end())
            {
                caller = known->second;
            }
        }
        if(!caller)
        {
            // The connection's first dispatch: its info is the object its
            // observer was given.
            Ice::ConnectionInfoPtr info;
            try
            {
                info = current.con->getInfo();
            }
            catch(const Ice::LocalException&)
            {
                return 0; // closed meanwhile
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                const auto entry = _byInfo.find(info.get());
                if(entry == _byInfo.end())
                {
                    return 0;
                }
                caller = entry->second;
                caller->connection = current.con.get();
                _byConnection[current.con.get()] = caller;
                // Under the same lock as the close's, so that a connection
                // closed meanwhile is not registered after its close.
                _registry.add(info.get(), current.con);
            }
        }
    }
    return new DispatchObserverI(this, caller);
}

void
CallerObserver::setObserverUpdater(const ObserverUpdaterPtr&)
{
}

void
CallerObserver::replied(const CallerPtr& caller, int size)
{
    if(_probing)
    {
        _replySeen = true;
    }
    // No caller: a collocated call.
    if(caller)
    {
        _unread.replied(caller->account, size);
    }
}

void
CallerObserver::sent(const CallerPtr& caller, int bytes)
{
    if(_probing)
    {
        _sentSeen = true;
    }
    _unread.sent(caller->account, bytes);
}

void
CallerObserver::failed(const CallerPtr& caller, const std::string& exceptionName, bool secure)
{
    _oversized.connectionFailed(exceptionName);
    _handshakes.connectionFailed(exceptionName, secure, caller->established);
}

void
CallerObserver::closed(const Ice::ConnectionInfo* info)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = _byInfo.find(info);
    if(entry == _byInfo.end())
    {
        return;
    }
    const CallerPtr caller = entry->second;
    if(caller->connection)
    {
        _byConnection.erase(caller->connection);
    }
    _registry.closed(info);
    _unread.closed(caller->account);
    _byInfo.erase(entry);
}

}
