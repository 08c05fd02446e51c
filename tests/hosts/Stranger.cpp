// A stranger to a grid of the greeting service (the simulated hosts' client
// host, or another local user of the loopback grid): it finds "hello"
// through the registry and tries to greet it; with --stop it then stops
// each replica (shutdown, then waits until the replica no longer takes
// connections); last it tries, with an object of its own, to take the place
// of the deployment's replicas through the registry's LocatorRegistry.
//
//   stranger ADDRESS [--stop] [--Ice.xxx=...]   ADDRESS: where its own object listens
//
// One line per attempt on standard output: "<attempt>: accepted" or
// "<attempt>: refused <exception>". Then it keeps its object until its
// standard input ends, so that a greeting sent to it meanwhile would show
// ("impostor: greeted"). Exit status 0 when it could run the attempts at all.

#include <Hello.h>
#include <Ice/Ice.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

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

const char* const adapterIds[] = {"GreetingServer-1.Hello", "GreetingServer-2.Hello"};

// Whether the attempt went through.
template<class Attempt>
bool
report(const std::string& name, Attempt attempt)
{
    try
    {
        attempt();
        std::cout << name << ": accepted" << std::endl;
        return true;
    }
    catch(const Ice::Exception& e)
    {
        std::cout << name << ": refused " << e.ice_id() << std::endl;
        return false;
    }
}

// Stops the replica whose adapter the registry knows by adapterId, and waits
// (10 s at most) until its endpoints take no more connections, so that what
// follows finds it stopped.
void
stopReplica(const Ice::CommunicatorPtr& communicator, const std::string& adapterId)
{
    Ice::ObjectPrx replica;
    const bool stopped = report("shutdown " + adapterId, [&] {
        // Its direct endpoints, as the registry has them (it starts the replica if need be).
        replica = communicator->getDefaultLocator()->findAdapterById(adapterId);
        if(!replica)
        {
            throw Ice::AdapterNotFoundException();
        }
        replica = replica->ice_identity(Ice::stringToIdentity("hello"))->ice_timeout(2000);
        Demo::HelloPrx::uncheckedCast(replica)->shutdown();
    });
    for(int i = 0; stopped && i < 100; ++i)
    {
        try
        {
            replica->ice_connectionCached(false)->ice_ping();
        }
        catch(const Ice::LocalException&)
        {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
        std::cerr << "usage: " << argv[0] << " ADDRESS [--stop] [--Ice.xxx=...]" << std::endl;
        return 2;
    }
    const std::string address = argv[1];
    Ice::InitializationData init;
    init.properties = Ice::createProperties(argc, argv);
    const bool stop = argc > 2 && std::strcmp(argv[2], "--stop") == 0;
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

        if(stop)
        {
            for(const char* adapterId : adapterIds)
            {
                stopReplica(communicator, adapterId);
            }
        }

        Ice::LocatorRegistryPrx registry;
        report("getRegistry", [&] { registry = communicator->getDefaultLocator()->getRegistry(); });
        if(!registry)
        {
            return 1;
        }
        for(const char* adapterId : adapterIds)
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
