#include "HelloI.h"
#include "MemoryRelease.h"
#include "OriginCheck.h"
#include "ProcessI.h"
#include "StartUp.h"
#include "Stop.h"
#include "WorkQueue.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

namespace greeting
{

// The server application: one adapter "Hello" with the greeting servant under
// "hello", and the work queue that answers delayed greetings.
//
// Every way of stopping calls stopServer (the remote shutdown in HelloI, an
// interrupt in interruptCallback, the grid's Process facet in ProcessI);
// run() then joins the queue's thread before the frame destroys the
// communicator.
class AsyncServer final : public Ice::Application
{
public:
    AsyncServer();

    int run(int argc, char* argv[]) override;
    void interruptCallback(int signal) override;

private:
    // Serves greetings until the communicator is shut down.
    void serve();

    // The bound on waiting greetings, from Greeting.MaxWaiting.
    std::size_t maxWaitingGreetings();

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
    ConsolePtr _console;
};

AsyncServer::AsyncServer() :
    Ice::Application(Ice::HandleSignals)
{
}

int
AsyncServer::run(int argc, char*[])
{
    if(!startUpChecksPass(argc, communicator()->getProperties()))
    {
        return 1;
    }

    // The queue exists before any stop can reach it, so a stop at any moment
    // from here on finds a queue to cancel; its thread starts right after.
    _console = new Console;
    _workQueue = new WorkQueue(_console, maxWaitingGreetings());
    callbackOnInterrupt();
    const WorkQueueGuard running(_workQueue);

    serve();
    return 0;
}

void
AsyncServer::serve()
{
    IceUtil::Time releaseInterval;
    try
    {
        ProcessI::install(communicator(), _workQueue);
        releaseInterval = IceUtil::Time::seconds(
            communicator()->getProperties()->getPropertyAsIntWithDefault("Greeting.MemoryRelease", 2));
        Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
        // Browsers' pages are admitted by their origin, before a request reaches the servant.
        adapter->add(new OriginCheck(new HelloI(_workQueue, _console),
                                     communicator()->getProperties()->getPropertyAsList("Greeting.Origins")),
                     Ice::stringToIdentity("hello"));
        adapter->activate();
    }
    catch(const Ice::LocalException&)
    {
        // A stop while the server is being set up shuts the communicator
        // down under us (an interrupt that came before interruptCallback was
        // in place destroys it): that is an orderly stop, not a failure.
        if(!interrupted() && !communicator()->isShutdown())
        {
            throw;
        }
        return;
    }

    const MemoryRelease release(releaseInterval);
    communicator()->waitForShutdown();
}

std::size_t
AsyncServer::maxWaitingGreetings()
{
    const int max = communicator()->getProperties()->getPropertyAsIntWithDefault("Greeting.MaxWaiting", 100000);
    return max > 0 ? static_cast<std::size_t>(max) : 0;
}

void
AsyncServer::interruptCallback(int)
{
    stopServer(_workQueue, communicator());
}

}

int
main(int argc, char* argv[])
{
    greeting::openClosedStandardStreams();
    greeting::AsyncServer app;
    return app.main(argc, argv, "config.server");
}
