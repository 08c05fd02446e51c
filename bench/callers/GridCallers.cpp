/*
 * Connects once per caller through the configured proxy and notes the remote port each connection
 * ended on.
 */
#include "callers/GridCallers.h"
#include "support/Caller.h"

#include <Ice/Ice.h>

#include <string>

namespace greeting
{

std::vector<int>
gridPorts(const LoopbackGrid& grid, int count)
{
    // Destroyed on every way out, which closes the lookups' connections.
    const Ice::CommunicatorHolder communicator(testCommunicator(grid.clientLayers()));
    const Ice::ObjectPrx hello = communicator->propertyToProxy("Hello.Proxy");
    std::vector<int> ports;
    for(int i = 0; i < count; ++i)
    {
        // Ids that differ (caller0, caller1 and so on) keep Ice from reusing one caller's
        // connection for the next.
        const Ice::ConnectionPtr connection = hello->ice_connectionId("caller" + std::to_string(i))->ice_getConnection();
        ports.push_back(Ice::IPConnectionInfoPtr::dynamicCast(connection->getInfo())->remotePort);
    }
    return ports;
}

}
