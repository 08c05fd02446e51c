#include "CallerConnections.h"

#include <Ice/Endpoint.h>

#include <Ice/Current.h>
#include <Ice/LocalException.h>

namespace greeting
{

namespace
{

using namespace Ice::Instrumentation;

// The reply's header and request id and status around the size that a
// dispatch observer is told: what the reply takes on the wire beyond it.
const int replyOverhead = 18;

// The view that passes every connection and dispatch on to this observer
// where the middleware's metrics are on; one group per adapter, so that it
// holds next to nothing.
const char* const fullView = "IceMX.Metrics.GreetingCallers";

// The operation of start-up's own dispatch, which no view of the page accepts.
const char* const probeOperation = "greeting-probe";

class ConnectionObserverI final : public ConnectionObserver
{
public:
    ConnectionObserverI(CallerConnections* owner, const Ice::ConnectionInfoPtr& info,
                        const CallerConnections::AccountPtr& account, bool secure) :
        _owner(owner),
        _info(info),
        _account(account),
        _secure(secure)
    {
    }

    void attach() override {}
    void detach() override {}

    void failed(const std::string& exceptionName) override
    {
        if(exceptionName == "::Ice::MemoryLimitException")
        {
            _owner->oversized();
        }
        // The middleware says nothing of a connection that fails before it
        // is established: on a secure endpoint, that is its TLS handshake
        // (a caller that does not speak TLS at all ends with
        // ConnectionLostException instead, and is not counted).
        else if(exceptionName == "::Ice::SecurityException" && _secure && !_account->established)
        {
            _owner->handshakeFailed();
        }
    }

    void sentBytes(Ice::Int bytes) override { _owner->sent(_account, bytes); }
    void receivedBytes(Ice::Int) override {}

    const Ice::ConnectionInfoPtr& info() const { return _info; }

    // Past validation (the TLS handshake, on a secure endpoint), the
    // connection is established.
    void established(ConnectionState state)
    {
        if(state != ConnectionStateValidating)
        {
            _account->established = true;
        }
    }

private:
    // The observer lives within the communicator, and so does its owner.
    CallerConnections* const _owner;
    const Ice::ConnectionInfoPtr _info;
    const CallerConnections::AccountPtr _account;
    const bool _secure;
};

// One dispatch's: a dispatch is detached from its observer when it ends,
// so this is no object of the connection's.
class DispatchObserverI final : public DispatchObserver
{
public:
    DispatchObserverI(CallerConnections* owner, const CallerConnections::AccountPtr& account) :
        _owner(owner),
        _account(account)
    {
    }

    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void userException() override {}
    void reply(Ice::Int size) override { _owner->replied(_account, size); }

private:
    CallerConnections* const _owner;
    const CallerConnections::AccountPtr _account;
};

}

void
CallerConnections::configure(const Ice::PropertiesPtr& properties)
{
    const std::string view = fullView;
    properties->setProperty(view + ".Map.Connection.GroupBy", "parent");
    properties->setProperty(view + ".Map.Dispatch.GroupBy", "parent");
}

CallerConnections::CallerConnections() :
    _maxUnreadBytes(0),
    _counting(false),
    _probing(false),
    _replySeen(false),
    _sentSeen(false),
    _stopping(false)
{
}

CallerConnections::~CallerConnections()
{
    stop();
}

void
CallerConnections::start(std::int64_t maxUnreadBytes, const GreetingStatsPtr& stats)
{
    _maxUnreadBytes = maxUnreadBytes;
    _stats = stats;
    _counting = true;
    _thread = std::thread([this] { work(); });
}

bool
CallerConnections::seesReplies(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& adapter)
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
CallerConnections::closeAll()
{
    std::vector<Ice::ConnectionPtr> open;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for(const auto& e : _byInfo)
        {
            if(e.second.con)
            {
                open.push_back(e.second.con);
            }
        }
    }
    // Without the lock: closing calls the connection's observer, which takes it.
    for(const Ice::ConnectionPtr& con : open)
    {
        con->close(Ice::ConnectionCloseForcefully);
    }
}

void
CallerConnections::stop()
{
    _counting = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if(_thread.joinable())
    {
        _thread.join();
    }
    // What the thread left, let go of here, on no observer's call.
    std::deque<Ice::ConnectionPtr> close;
    std::deque<Ice::ConnectionPtr> release;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        close.swap(_toClose);
        release.swap(_toRelease);
    }
}

ObserverPtr
CallerConnections::getConnectionEstablishmentObserver(const Ice::EndpointPtr&, const std::string&)
{
    return 0;
}

ObserverPtr
CallerConnections::getEndpointLookupObserver(const Ice::EndpointPtr&)
{
    return 0;
}

ConnectionObserverPtr
CallerConnections::getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
                                         ConnectionState state, const ConnectionObserverPtr& current)
{
    // With the connection's lock held: only the table is touched.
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
            return new ConnectionObserverI(this, info, new Account(), true);
        }
        return current;
    }
    const IceUtil::Handle<ConnectionObserverI> same = IceUtil::Handle<ConnectionObserverI>::dynamicCast(current);
    if(same && same->info() == info)
    {
        same->established(state);
        return same;
    }
    AccountPtr account;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Entry& entry = _byInfo[info.get()];
        if(!entry.account)
        {
            entry.account = new Account();
        }
        account = entry.account;
    }
    const IceUtil::Handle<ConnectionObserverI> observer =
        new ConnectionObserverI(this, info, account, secure);
    observer->established(state);
    return observer;
}

ThreadObserverPtr
CallerConnections::getThreadObserver(const std::string&, const std::string&, ThreadState, const ThreadObserverPtr&)
{
    return 0;
}

InvocationObserverPtr
CallerConnections::getInvocationObserver(const Ice::ObjectPrx&, const std::string&, const Ice::Context&)
{
    return 0;
}

DispatchObserverPtr
CallerConnections::getDispatchObserver(const Ice::Current& current, int)
{
    // On the dispatching thread, without any lock of the connection's.
    AccountPtr account;
    if(current.con)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto known = _byConnection.find(current.con.get());
            if(known != _byConnection.end())
            {
                account = known->second;
            }
        }
        if(!account)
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
            std::lock_guard<std::mutex> lock(_mutex);
            const auto entry = _byInfo.find(info.get());
            if(entry == _byInfo.end())
            {
                return 0;
            }
            entry->second.con = current.con;
            _byConnection[current.con.get()] = entry->second.account;
            account = entry->second.account;
        }
    }
    return new DispatchObserverI(this, account);
}

void
CallerConnections::setObserverUpdater(const ObserverUpdaterPtr&)
{
}

void
CallerConnections::replied(const AccountPtr& account, int size)
{
    if(_probing)
    {
        _replySeen = true;
    }
    if(!account)
    {
        return;
    }
    const std::int64_t replied = account->replied += size + replyOverhead;
    if(!_counting || _maxUnreadBytes <= 0 || replied - account->sent <= _maxUnreadBytes || account->closing.exchange(true))
    {
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    for(const auto& e : _byInfo)
    {
        if(e.second.account.get() == account.get() && e.second.con)
        {
            _toClose.push_back(e.second.con);
            _wake.notify_one();
            return;
        }
    }
}

void
CallerConnections::sent(const AccountPtr& account, int bytes)
{
    if(_probing)
    {
        _sentSeen = true;
    }
    account->sent += bytes;
}

void
CallerConnections::oversized()
{
    if(_counting)
    {
        _stats->refused(Reason::Oversized);
    }
}

void
CallerConnections::handshakeFailed()
{
    if(_counting)
    {
        _stats->refused(Reason::Handshake);
    }
}

void
CallerConnections::closed(const Ice::ConnectionInfo* info)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = _byInfo.find(info);
    if(entry == _byInfo.end())
    {
        return;
    }
    if(entry->second.con)
    {
        _byConnection.erase(entry->second.con.get());
        // Let go of it on the own thread, outside the connection's lock; with
        // no thread (before start, after stop) the table keeps it until the end.
        _toRelease.push_back(entry->second.con);
        _wake.notify_one();
    }
    _byInfo.erase(entry);
}

void
CallerConnections::work()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while(true)
    {
        _wake.wait(lock, [this] { return _stopping || !_toClose.empty() || !_toRelease.empty(); });
        if(_stopping)
        {
            return;
        }
        std::deque<Ice::ConnectionPtr> close;
        std::deque<Ice::ConnectionPtr> release;
        close.swap(_toClose);
        release.swap(_toRelease);
        lock.unlock();
        for(const Ice::ConnectionPtr& con : close)
        {
            con->close(Ice::ConnectionCloseForcefully);
            if(_counting)
            {
                _stats->refused(Reason::UnreadReplies);
            }
        }
        close.clear();
        release.clear();
        lock.lock();
    }
}

}
