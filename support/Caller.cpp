/*
 * Builds the calling side of a test: a communicator from the client's layered configuration, a
 * proxy from its properties, and the two joined to a running server.
 */
#include "Caller.h"

namespace greeting
{

Ice::CommunicatorPtr
testCommunicator(const Layers& layers)
{
    Ice::InitializationData initData;
    initData.properties = layers.apply(clientFile("config.client"), "Hello.Proxy");
    return Ice::initialize(initData);
}

Demo::HelloPrx
helloProxy(const Ice::CommunicatorPtr& communicator)
{
    // Unchecked, so no call goes to the server here.
    return Demo::HelloPrx::uncheckedCast(communicator->propertyToProxy("Hello.Proxy"));
}

std::vector<Ice::AsyncResultPtr>
startWaitingGreetings(const Demo::HelloPrx& hello, int count)
{
    const Ice::ByteSeq small(16);
    const auto bytes = std::make_pair(small.data(), small.data() + small.size());
    std::vector<Ice::AsyncResultPtr> results;
    for(int i = 0; i < count; ++i)
    {
        // 600000 ms is ten minutes. The arguments are marshalled before this returns, so small
        // need not outlive the function.
        results.push_back(hello->begin_sayHello(600000, bytes));
    }
    hello->sayHello(0, bytes);
    return results;
}

RunningServer::RunningServer(const Layers& serverLayers, const std::vector<std::string>& serverArgs) :
    server(serverLayers, serverArgs),
    // The communicator is made only once the server serves, so that a server
    // that fails to start leaves nothing to destroy.
    communicator((server.waitUntilReady(), testCommunicator(Layers().port(server.port())))),
    hello(helloProxy(communicator))
{
}

RunningServer::~RunningServer()
{
    // Runs before the members are destroyed, so the caller's connections go while server still
    // exists.
    communicator->destroy();
}

}
