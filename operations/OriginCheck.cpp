/*
 * Screens requests ahead of the greeting servant, using what the connection says about its caller.
 * For each request that came over a connection, dispatch has callerOf gather the facts from the
 * transport layers, then tests the origins, then the right to shut down, and only then hands the
 * request to the servant. A refusal leaves as an exception, so the servant is not reached. Nothing
 * is remembered between requests: the facts are gathered afresh each time, and the origin list is
 * fixed at construction.
 */
#include "OriginCheck.h"

#include <Ice/LocalException.h>
#include <Ice/Object.h>
#include <IceSSL/ConnectionInfo.h>

#include <algorithm>
#include <cctype>

namespace greeting
{

namespace
{

std::string
lowerCase(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string>
lowerCase(std::vector<std::string> texts)
{
    for(std::string& t : texts)
    {
        t = lowerCase(t);
    }
    return texts;
}

bool
isLoopback(const std::string& address)
{
    return address.compare(0, 4, "127.") == 0 || address == "::1" || address.compare(0, 11, "::ffff:127.") == 0;
}

}

OriginCheck::OriginCheck(const Ice::ObjectPtr& servant, const std::vector<std::string>& origins,
                         const GreetingStatsPtr& stats) :
    _servant(servant),
    _origins(lowerCase(origins)),
    _stats(stats)
{
}

OriginCheck::Caller
OriginCheck::callerOf(const Ice::ConnectionInfoPtr& info)
{
    // The transports are layered: ws over tcp, wss over ssl over tcp; each
    // layer tells one thing.
    Caller caller;
    // For wss the walk meets ws, then ssl, then tcp, each filling its own fields; a null info
    // leaves the defaults, which claim nothing.
    for(Ice::ConnectionInfoPtr layer = info; layer; layer = layer->underlying)
    {
        if(const Ice::WSConnectionInfoPtr ws = Ice::WSConnectionInfoPtr::dynamicCast(layer))
        {
            caller.webSocket = true;
            // HTTP header names are case-insensitive, and callers differ:
            // Chromium sends "Origin", Node "origin".
            for(const auto& header : ws->headers)
            {
                if(lowerCase(header.first) == "origin")
                {
                    caller.origins.push_back(lowerCase(header.second));
                }
            }
        }
        else if(const IceSSL::ConnectionInfoPtr ssl = IceSSL::ConnectionInfoPtr::dynamicCast(layer))
        {
            caller.certified = ssl->verified && !ssl->certs.empty();
        }
        else if(const Ice::IPConnectionInfoPtr ip = Ice::IPConnectionInfoPtr::dynamicCast(layer))
        {
            // The local address is this host's end of the connection, not the caller's.
            caller.loopback = isLoopback(ip->localAddress);
        }
    }
    return caller;
}

bool
OriginCheck::admits(const Caller& caller) const
{
    // Each one must be listed: a caller that names several is admitted only
    // as the one it is least trusted as.
    return unlisted(caller) == nullptr;
}

const std::string*
OriginCheck::unlisted(const Caller& caller) const
{
    for(const std::string& origin : caller.origins)
    {
        // An exact match suffices, since both sides were put in lower case beforehand.
        if(std::find(_origins.begin(), _origins.end(), origin) == _origins.end())
        {
            // Points into the caller's own list, so it is valid only while that Caller lives.
            return &origin;
        }
    }
    return nullptr;
}

bool
OriginCheck::mayStop(const Caller& caller)
{
    return !caller.webSocket || caller.loopback || caller.certified;
}

bool
OriginCheck::dispatch(Ice::Request& request)
{
    const Ice::Current& current = request.getCurrent();
    // A collocated call has no connection, so neither test applies to it.
    if(current.con)
    {
        const Caller caller = callerOf(current.con->getInfo());
        if(const std::string* origin = unlisted(caller))
        {
            if(_stats)
            {
                _stats->refused(Reason::Origin, *origin);
            }
            throw Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
        }
        // Comes after the origin test, so a shutdown from an unlisted origin is counted and
        // answered as any other request from there.
        if(current.operation == "shutdown" && !mayStop(caller))
        {
            throw Ice::OperationNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
        }
    }
    return _servant->ice_dispatch(request);
}

}
