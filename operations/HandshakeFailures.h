#ifndef HANDSHAKE_FAILURES_H
#define HANDSHAKE_FAILURES_H

#include "Refusals.h"

#include <Ice/Communicator.h>
#include <Ice/Initialize.h>
#include <Ice/Instrumentation.h>
#include <IceUtil/Mutex.h>

#include <atomic>
#include <cstdint>

namespace greeting
{

// The TLS handshakes that fail on the server's side, counted and told to
// Refusals, which warns of them as of its other refusals. The middleware
// says nothing of a connection that fails before it is validated, so an
// operator whose callers are turned away for their certificates (one of
// another authority, or none, where IceSSL.VerifyPeer=2 asks for one) would
// otherwise see nothing at all.
//
// It watches the connections as the middleware's instrumentation observer:
// a connection on a secure endpoint that closes with SecurityException
// before it was ever established failed its handshake. (A caller that does
// not speak TLS at all ends with ConnectionLostException, and is not
// counted.) A connection's state is marked by one of two shared observers,
// so watching costs no allocation.
class HandshakeFailures final : public Ice::Instrumentation::CommunicatorObserver
{
public:
    // Before the communicator exists: watches the connections of the
    // communicator that initData will make.
    static void install(Ice::InitializationData& initData);

    // Tells refusals of the failures of the communicator's connections
    // from now on, where install() watches them.
    static void reportTo(const Ice::CommunicatorPtr& communicator, const RefusalsPtr& refusals);

    // A connection on a secure endpoint failed its handshake.
    void handshakeFailed();

    Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                         const std::string&) override;
    Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&) override;
    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
        Ice::Instrumentation::ConnectionState state, const Ice::Instrumentation::ConnectionObserverPtr& old) override;
    Ice::Instrumentation::ThreadObserverPtr getThreadObserver(const std::string&, const std::string&,
                                                              Ice::Instrumentation::ThreadState,
                                                              const Ice::Instrumentation::ThreadObserverPtr&) override;
    Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrx&, const std::string&,
                                                                      const Ice::Context&) override;
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current&, Ice::Int) override;
    void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&) override;

private:
    HandshakeFailures();

    // A secure connection that was established; one that closes before it
    // was, whose failure, if a SecurityException, is a handshake's.
    const Ice::Instrumentation::ConnectionObserverPtr _established;
    const Ice::Instrumentation::ConnectionObserverPtr _closedUnestablished;

    std::atomic<std::uint64_t> _count;
    // Guards _refusals, which reportTo sets once the server has made it.
    IceUtil::Mutex _mutex;
    RefusalsPtr _refusals;
};

using HandshakeFailuresPtr = IceUtil::Handle<HandshakeFailures>;

}

#endif
