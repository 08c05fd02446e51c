#include "Caller.h"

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
    return Demo::HelloPrx::uncheckedCast(communicator->propertyToProxy("Hello.Proxy"));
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
    communicator->destroy();
}
