#ifndef ORIGIN_CHECK_H
#define ORIGIN_CHECK_H

#include "GreetingStats.h"

#include <Ice/Connection.h>
#include <Ice/DispatchInterceptor.h>

#include <string>
#include <vector>

namespace greeting
{

// Who may call the greeting object from a browser. It stands in front of the
// servant and looks at every request before the servant sees it, so a refused
// request is never dispatched and prints nothing.
//
// A browser names the page that opens a WebSocket in the upgrade request's
// Origin header, and a page cannot forge it. A request on a WebSocket that
// names an origin not on the list (Greeting.Origins) is answered with
// ObjectNotExistException, and counted in stats (whose warnings say it).
// Callers that send no Origin are not browsers (the
// C++ client over ws, tcp and ssl callers) and are let through: Origin is no
// proof of anything for them, since they can send what they like.
//
// Over a WebSocket on an address other than loopback, only a caller that
// presented a verified client certificate may stop the server; any other
// caller's shutdown is answered with OperationNotExistException.
class OriginCheck final : public Ice::DispatchInterceptor
{
public:
    // origins: the pages admitted, as a browser sends them
    // ("http://127.0.0.1:8080"), compared without regard to case.
    OriginCheck(const Ice::ObjectPtr& servant, const std::vector<std::string>& origins,
                const GreetingStatsPtr& stats = nullptr);

    bool dispatch(Ice::Request& request) override;

    // What a request's connection tells about its caller.
    struct Caller
    {
        bool webSocket = false;
        // Every Origin header's value: a browser sends one, other callers
        // may send none, or several under names that differ in case.
        std::vector<std::string> origins;
        // The connection arrived on a loopback address of this host.
        bool loopback = false;
        // The caller presented a client certificate that TLS verified.
        bool certified = false;
    };
    static Caller callerOf(const Ice::ConnectionInfoPtr& info);

    // May this caller call at all, and may it stop the server?
    bool admits(const Caller& caller) const;
    // The first of the caller's origins that the list lacks; null when it
    // has them all.
    const std::string* unlisted(const Caller& caller) const;
    static bool mayStop(const Caller& caller);

private:
    // Held for the adapter's lifetime, as the adapter holds this object.
    const Ice::ObjectPtr _servant;
    // Lower case.
    const std::vector<std::string> _origins;
    // Shared with the server; may be empty.
    const GreetingStatsPtr _stats;
};

}

#endif
