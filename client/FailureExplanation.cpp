/*
 * Turns an exception from a call into one sentence for the user, in most cases naming the
 * endpoints tried. Configuration problems are asked about first; then the exception's type is
 * tested, derived types before the bases they extend, and a type that matches nothing gives an
 * empty string. Only a connect time-out leads to a new connection: a plain TCP probe tells a
 * silent host from a server that accepts but does not answer in Ice.
 */
#include "FailureExplanation.h"

#include "ConfigurationError.h"

#include <Ice/Endpoint.h>
#include <Ice/LocalException.h>
#include <Ice/Locator.h>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace greeting
{

namespace
{

std::string
endpointList(const Ice::EndpointSeq& endpoints)
{
    std::string list;
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        list += (list.empty() ? "" : ", ") + endpoint->toString();
    }
    return list;
}

// Where the proxy leads: its endpoints, or for a proxy of the object's name
// alone the registry that locates it.
std::string
whereTried(const Ice::ObjectPrx& proxy)
{
    // The client passes a null proxy when reading Hello.Proxy itself threw.
    if(!proxy)
    {
        return "the server";
    }
    const std::string endpoints = endpointList(proxy->ice_getEndpoints());
    if(!endpoints.empty())
    {
        return endpoints;
    }
    const Ice::LocatorPrx locator = proxy->ice_getLocator();
    if(locator)
    {
        return "the registry at " + endpointList(locator->ice_getEndpoints()) + " (or the server it named)";
    }
    return "the server";
}

// Whether something accepts a plain TCP connection at the first tcp endpoint
// of the proxy within a second: a server that takes connections there but
// does not speak Ice over them is most likely a TLS one.
bool
acceptsTcp(const Ice::ObjectPrx& proxy)
{
    if(!proxy)
    {
        return false;
    }
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        const Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(endpoint->getInfo());
        // Skipped: an endpoint without IP details, and a secure one. The first that is left
        // decides the result, whichever way it goes.
        if(!info || info->secure())
        {
            continue;
        }
        addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        // The port is given in digits, which AI_NUMERICSERV requires. On failure there is no
        // address list to free.
        if(getaddrinfo(info->host.c_str(), std::to_string(info->port).c_str(), &hints, &found) != 0)
        {
            return false;
        }
        bool accepted = false;
        // Non-blocking, so that connect returns at once and the poll below sets the limit of 1000
        // ms.
        const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if(fd >= 0)
        {
            if(connect(fd, found->ai_addr, found->ai_addrlen) == 0)
            {
                accepted = true;
            }
            else if(errno == EINPROGRESS)
            {
                pollfd p = {fd, POLLOUT, 0};
                int error = 0;
                socklen_t size = sizeof error;
                // Writable only means that the attempt is over. A refused one also makes poll
                // return 1, but SO_ERROR then holds ECONNREFUSED, so accepted becomes false; poll
                // gives 0 when the second runs out.
                accepted = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                           error == 0;
            }
            close(fd);
        }
        freeaddrinfo(found);
        return accepted;
    }
    return false;
}

}

std::string
explainFailure(const Ice::Exception& ex, const Ice::ObjectPrx& proxy)
{
    const std::string problem = configurationProblem(ex);
    if(!problem.empty())
    {
        return problem;
    }
    const std::string where = whereTried(proxy);
    if(dynamic_cast<const Ice::ConnectionRefusedException*>(&ex))
    {
        return "no server listens at " + where + ": is it running, on this address and port (Hello.Proxy)?";
    }
    // A TimeoutException by inheritance, so it has to be tested before the general time-out below.
    if(dynamic_cast<const Ice::ConnectTimeoutException*>(&ex))
    {
        if(acceptsTcp(proxy))
        {
            return "the server at " + where + " takes connections but does not answer in plain Ice: it most "
                   "likely speaks TLS there; use its ssl endpoint with the TLS settings (config.client.ssl)";
        }
        return "no connection to " + where + " within the time-out: the host does not answer (down, or a "
               "firewall drops the connection)";
    }
    if(const Ice::ProtocolException* protocol = dynamic_cast<const Ice::ProtocolException*>(&ex))
    {
        if(protocol->reason.find("SSL error") != std::string::npos)
        {
            return "the server at " + where + " does not answer in TLS: it most likely serves plain tcp there; "
                   "use a tcp endpoint without the TLS settings (config.client), or the server's TLS endpoint";
        }
        // Other protocol errors add no line; the client then prints only the middleware's report.
        return std::string();
    }
    if(dynamic_cast<const Ice::SecurityException*>(&ex))
    {
        return "TLS with the server at " + where + " failed: one side does not accept the other's "
               "certificate (IceSSL.CAs, IceSSL.CertFile and the server's name)";
    }
    if(dynamic_cast<const Ice::DNSException*>(&ex))
    {
        return "the host of " + where + " cannot be found";
    }
    // ConnectionRefusedException derives from ConnectFailedException; tested earlier, it keeps its
    // more precise sentence.
    if(dynamic_cast<const Ice::ConnectFailedException*>(&ex) || dynamic_cast<const Ice::ConnectionLostException*>(&ex))
    {
        return "the connection to " + where + " failed";
    }
    if(dynamic_cast<const Ice::TimeoutException*>(&ex))
    {
        return "the server at " + where + " stopped taking or answering the greeting within the time-out";
    }
    return std::string();
}

}
