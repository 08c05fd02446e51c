#ifndef ENDPOINT_LIST_H
#define ENDPOINT_LIST_H

#include <string>
#include <vector>

namespace greeting
{

// An adapter's endpoint list (Hello.Endpoints) as the middleware writes it:
// endpoints separated by colons outside quotes (an IPv6 host is quoted), each
// a transport and its options (-h host, -p port, -t time-out...).
namespace EndpointList
{

// The words of each endpoint, in their order.
std::vector<std::vector<std::string>> words(const std::string& endpoints);

// One endpoint's address: the host of -h (unquoted; empty when there is
// none, which listens on every interface, as does *) and the port of -p.
struct Address
{
    std::string host;
    int port;
};

// The addresses that the endpoints name, in their order; an endpoint
// without -p is left out.
std::vector<Address> addresses(const std::string& endpoints);

}

}

#endif
