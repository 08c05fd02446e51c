// An adapter's endpoint list read apart from the server: the addresses of
// the adapter's endpoints, which the metrics page must not share.

#include "EndpointList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace greeting
{

namespace
{

// The ports of Hello.Endpoints, which the page's port must not be: every
// endpoint's -p, whatever its transport, an IPv6 host in quotes among them.
TEST(EndpointListTest, EveryEndpointsPort)
{
    const struct
    {
        const char* endpoints;
        std::vector<int> ports;
    } cases[] = {
        {"tcp -h 127.0.0.1 -p 10000 -t 10000", {10000}},
        {"tcp -h 127.0.0.1 -p 10000 -t 10000:ws -h 127.0.0.1 -p 10002 -t 10000", {10000, 10002}},
        {"tcp -h \"::1\" -p 10000:ssl  -p   10001", {10000, 10001}},
        {"tcp -h 127.0.0.1", {}},
        {"", {}},
    };
    for(const auto& c : cases)
    {
        std::vector<int> ports;
        for(const EndpointList::Address& a : EndpointList::addresses(c.endpoints))
        {
            ports.push_back(a.port);
        }
        EXPECT_EQ(ports, c.ports) << c.endpoints;
    }
}

// Each endpoint's host (unquoted; empty without -h) beside its port, in
// their order; an endpoint without a port names no address.
TEST(EndpointListTest, EveryEndpointsAddress)
{
    const struct
    {
        const char* endpoints;
        std::vector<std::string> addresses;
    } cases[] = {
        {"tcp -h 127.0.0.1 -p 10000 -t 10000", {"127.0.0.1 10000"}},
        {"tcp -p 10000:ws -h localhost -p 10002", {" 10000", "localhost 10002"}},
        {"tcp -h \"::1\" -p 10000:ssl -h * -p 10001", {"::1 10000", "* 10001"}},
        {"tcp -h 127.0.0.1", {}},
        {"", {}},
    };
    for(const auto& c : cases)
    {
        std::vector<std::string> addresses;
        for(const EndpointList::Address& a : EndpointList::addresses(c.endpoints))
        {
            addresses.push_back(a.host + " " + std::to_string(a.port));
        }
        EXPECT_EQ(addresses, c.addresses) << c.endpoints;
    }
}

}

}
