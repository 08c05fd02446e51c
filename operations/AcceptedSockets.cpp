/*
 * Works on the process's accepted connections from outside the middleware, by walking the open
 * descriptors in /proc/self/fd. portsOf first gathers the port numbers of the adapters' endpoints;
 * cut and boundUnacknowledged then take such a set and act on each socket whose local port is in
 * it. Both go through forEachAccepted, which does the filtering and keeps no list between calls,
 * so a connection accepted later needs another call.
 */
#include "AcceptedSockets.h"

#include <Ice/Endpoint.h>

#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace greeting
{

std::set<int>
AcceptedSockets::portsOf(const std::vector<Ice::ObjectAdapterPtr>& adapters)
{
    std::set<int> ports;
    for(const Ice::ObjectAdapterPtr& adapter : adapters)
    {
        if(!adapter)
        {
            continue;
        }
        for(const Ice::EndpointPtr& endpoint : adapter->getEndpoints())
        {
            // ws and wss lie over tcp and ssl, which lie over an IP endpoint.
            for(Ice::EndpointInfoPtr info = endpoint->getInfo(); info; info = info->underlying)
            {
                if(const Ice::IPEndpointInfoPtr ip = Ice::IPEndpointInfoPtr::dynamicCast(info))
                {
                    ports.insert(ip->port);
                    break;
                }
            }
        }
    }
    return ports;
}

namespace
{

// Calls what on every accepted socket of this process on one of the ports.
template<typename What>
void
forEachAccepted(const std::set<int>& ports, What what)
{
    DIR* const fds = opendir("/proc/self/fd");
    if(!fds)
    {
        return;
    }
    while(const dirent* entry = readdir(fds))
    {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that opendir itself holds
        // for this walk.
        if(end == entry->d_name || *end != '\0' || fd == dirfd(fds))
        {
            continue;
        }
        int listening = 1;
        socklen_t length = sizeof listening;
        if(getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening)
        {
            continue; // no socket, or a listening one
        }
        sockaddr_storage local = {};
        length = sizeof local;
        if(getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        {
            continue;
        }
        // Stays -1, which is no port number, for a socket of another family, such as a Unix one.
        int port = -1;
        if(local.ss_family == AF_INET)
        {
            port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        }
        else if(local.ss_family == AF_INET6)
        {
            port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        }
        // An accepted connection has its listener's port as its local port, so this comparison
        // also passes over outgoing connections, whose local port is normally a different one.
        if(ports.count(port) > 0)
        {
            what(static_cast<int>(fd));
        }
    }
    closedir(fds);
}

}

int
AcceptedSockets::cut(const std::set<int>& ports)
{
    int cut = 0;
    // shutdown ends the connection in both directions but leaves the descriptor open, so its
    // number cannot be reused while its owner still holds it. Only calls that succeed are counted.
    forEachAccepted(ports, [&cut](int fd) { cut += shutdown(fd, SHUT_RDWR) == 0 ? 1 : 0; });
    return cut;
}

void
AcceptedSockets::boundUnacknowledged(const std::set<int>& ports, int milliseconds)
{
    const unsigned int bound = static_cast<unsigned int>(milliseconds);
    forEachAccepted(ports, [bound](int fd) {
        unsigned int now = 0;
        socklen_t length = sizeof now;
        // Reading the option first passes over sockets that do not support it and those that
        // already have the bound, so repeated calls set it only where it differs.
        if(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &now, &length) == 0 && now != bound)
        {
            setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &bound, sizeof bound);
        }
    });
}

}
