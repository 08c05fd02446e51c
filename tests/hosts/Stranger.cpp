// A stranger on the client host: it may find "hello" through the registry
// and greet it, and tries, with an object of its own, to take the place of
// the deployment's replicas through the registry's LocatorRegistry, as
// anyone who reaches the registry's client port could on the loopback grid.
//
//   stranger ADDRESS [--Ice.xxx=...]   ADDRESS: where its own object listens
//
// One line per attempt on standard output: "<attempt>: accepted" or
// "<attempt>: refused <exception>". Then it keeps its object until its
// standard input ends, so that a greeting sent to it meanwhile would show
// ("impostor: greeted"). Exit status 0 when it could run the attempts at all.

#include <Hello.h>
#include <Ice/Ice.h>

#include <iostream>

namespace greeting
{

namespace
{

// Stands in for a replica: takes greetings and answers them, as a stranger's
// object would, to swallow them.
class Impostor final : public Demo::Hello
{
public:
    void sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, Ice::Int, const std::pair<const Ice::Byte*, const Ice::Byte*>&,
                        const Ice::Current&) override
    {
        std::cout << "impostor: greeted" << std::endl;
        callback->ice_response();
    }

    void shutdown(const Ice::Current&) override {}
};

template<class Attempt>
void
report(const std::string& name, Attempt attempt)
{
    try
    {
        attempt();
        std::cout << name << ": accepted" << std::endl;
    }
    catch(const Ice::Exception& e)
    {
        std::cout << name << ": refused " << e.ice_id() << std::endl;
    }
}

}

}

using namespace greeting;

int
main(int argc, char* argv[])
{
    if(argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " ADDRESS [--Ice.xxx=...]" << std::endl;
        return 2;
    }
    const std::string address = argv[1];
    Ice::InitializationData init;
    init.properties = Ice::createProperties(argc, argv);
    try
    {
        Ice::CommunicatorHolder holder(argc, argv, init);
        const Ice::CommunicatorPtr communicator = holder.communicator();
        const Ice::ObjectAdapterPtr adapter =
            communicator->createObjectAdapterWithEndpoints("Stranger", "tcp -h " + address);
        const Ice::ObjectPrx own = adapter->add(new Impostor, Ice::stringToIdentity("hello"));
        adapter->activate();

        report("greet", [&] {
            // Not to its own "hello" in the same process.
            Demo::HelloPrx::checkedCast(communicator->stringToProxy("hello")->ice_collocationOptimized(false))
                ->sayHello(
                0, std::pair<const Ice::Byte*, const Ice::Byte*>(nullptr, nullptr));
        });

        Ice::LocatorRegistryPrx registry;
        report("getRegistry", [&] { registry = communicator->getDefaultLocator()->getRegistry(); });
        if(!registry)
        {
            return 1;
        }
        for(const char* adapterId : {"GreetingServer-1.Hello", "GreetingServer-2.Hello"})
        {
            report(std::string("setReplicatedAdapterDirectProxy ") + adapterId,
                   [&] { registry->setReplicatedAdapterDirectProxy(adapterId, "HelloReplicas", own); });
            report(std::string("setAdapterDirectProxy ") + adapterId,
                   [&] { registry->setAdapterDirectProxy(adapterId, own); });
        }
        report("setServerProcessProxy", [&] { registry->setServerProcessProxy("GreetingServer-1", nullptr); });
        std::cout << "holding" << std::endl;
        std::string ignored;
        while(std::getline(std::cin, ignored))
        {
        }
    }
    catch(const Ice::Exception& e)
    {
        std::cerr << argv[0] << ": " << e << std::endl;
        return 1;
    }
    return 0;
}
