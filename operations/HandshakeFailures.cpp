/*
 * Counts the secure connections that close with a SecurityException before they were established.
 * install() puts the observer into the initialization data, and reportTo() later finds it through
 * the communicator and gives it the Refusals to tell. getConnectionObserver() answers each state
 * with a mark, which comes back as old at the next one; that is how a closing connection shows
 * whether it was ever established. The mark for the others calls handshakeFailed().
 */
#include "HandshakeFailures.h"

#include <Ice/Endpoint.h>


namespace greeting
{

namespace
{

// A connection's state mark; only closedUnestablished listens.
class Mark : public Ice::Instrumentation::ConnectionObserver
{
public:
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void sentBytes(Ice::Int) override {}
    void receivedBytes(Ice::Int) override {}
};

class ClosedUnestablished final : public Mark
{
public:
    // owner outlives every connection: the communicator holds it until it is destroyed.
    explicit ClosedUnestablished(HandshakeFailures* owner) : _owner(owner) {}

    void failed(const std::string& exceptionName) override
    {
        if(exceptionName == "::Ice::SecurityException")
        {
            _owner->handshakeFailed();
        }
    }

private:
    // A plain pointer, since the owner holds this mark by a handle: a handle back would be a cycle
    // that keeps both alive for good.
    HandshakeFailures* const _owner;
};

}

HandshakeFailures::HandshakeFailures() :
    _established(new Mark),
    _closedUnestablished(new ClosedUnestablished(this)),
    _count(0)
{
}

void
HandshakeFailures::install(Ice::InitializationData& initData)
{
    initData.observer = new HandshakeFailures;
}

void
HandshakeFailures::reportTo(const Ice::CommunicatorPtr& communicator, const RefusalsPtr& refusals)
{
    const HandshakeFailuresPtr self = HandshakeFailuresPtr::dynamicCast(communicator->getObserver());
    // The cast gives null when the communicator has no observer or one of another type; then there
    // is nothing to set.
    if(self)
    {
        IceUtil::Mutex::Lock lock(self->_mutex);
        self->_refusals = refusals;
    }
}

void
HandshakeFailures::handshakeFailed()
{
    // Counted even before reportTo() has been called, so the first total told includes the earlier
    // failures.
    const std::uint64_t total = ++_count;
    IceUtil::Mutex::Lock lock(_mutex);
    if(_refusals)
    {
        _refusals->counted(Refusals::Handshake, total);
    }
}

Ice::Instrumentation::ConnectionObserverPtr
HandshakeFailures::getConnectionObserver(const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr& endpoint,
                                         Ice::Instrumentation::ConnectionState state,
                                         const Ice::Instrumentation::ConnectionObserverPtr& old)
{
    if(!endpoint || !endpoint->getInfo()->secure())
    {
        return nullptr;
    }
    // A connection that fails its handshake goes from validating to closed
    // at once, so the middleware asks only for its closed state; one that was
    // established was marked on its way.
    switch(state)
    {
    case Ice::Instrumentation::ConnectionStateValidating:
        return nullptr;
    // A failed handshake arrives here with old null and gets the mark that listens. A connection
    // that went through another state, such as active, carries _established and gets none, so a
    // SecurityException at its end is not counted.
    case Ice::Instrumentation::ConnectionStateClosed:
        return old == _established ? nullptr : _closedUnestablished;
    default:
        return _established;
    }
}

// Null means that nothing is observed; this method and those below exist because the interface
// demands them.
Ice::Instrumentation::ObserverPtr
HandshakeFailures::getConnectionEstablishmentObserver(const Ice::EndpointPtr&, const std::string&)
{
    return nullptr;
}

Ice::Instrumentation::ObserverPtr
HandshakeFailures::getEndpointLookupObserver(const Ice::EndpointPtr&)
{
    return nullptr;
}

Ice::Instrumentation::ThreadObserverPtr
HandshakeFailures::getThreadObserver(const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
                                     const Ice::Instrumentation::ThreadObserverPtr&)
{
    return nullptr;
}

Ice::Instrumentation::InvocationObserverPtr
HandshakeFailures::getInvocationObserver(const Ice::ObjectPrx&, const std::string&, const Ice::Context&)
{
    return nullptr;
}

Ice::Instrumentation::DispatchObserverPtr
HandshakeFailures::getDispatchObserver(const Ice::Current&, Ice::Int)
{
    return nullptr;
}

void
HandshakeFailures::setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&)
{
}

}
