#ifndef FAILED_HANDSHAKES_H
#define FAILED_HANDSHAKES_H

#include "GreetingStats.h"

#include <atomic>
#include <string>

namespace greeting
{

// TLS handshakes that fail (a caller's certificate of another authority, or
// none where IceSSL.VerifyPeer=2 asks for one), counted: the middleware says
// nothing of a connection that fails before it is established; its observer
// is told SecurityException for a certificate that the server's check
// refuses, and ProtocolException where the TLS library ends the handshake
// itself (no certificate, or bytes that are no TLS at all) (CallerObserver
// hands it here). A caller that connects and sends nothing ends with
// ConnectionLostException instead, and is not counted.
class FailedHandshakes final
{
public:
    FailedHandshakes();

    FailedHandshakes(const FailedHandshakes&) = delete;
    FailedHandshakes& operator=(const FailedHandshakes&) = delete;

    // Counts from now on, in stats, until stop().
    void start(const GreetingStatsPtr& stats);
    void stop();

    // A connection failed with the exception of that name; secure: on a
    // secure endpoint; established: past its validation (its handshake).
    void connectionFailed(const std::string& exceptionName, bool secure, bool established);

private:
    // Set by start(), read by the observers afterwards.
    GreetingStatsPtr _stats;
    std::atomic<bool> _counting;
};

}

#endif
