#include "HelloI.h"
#include "ProcessI.h"
#include "WorkQueue.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

#include <iostream>

// The server application: one adapter "Hello" with the greeting servant under
// "hello", and the work queue that answers delayed greetings.
//
// Every way of stopping takes the same steps in the same order: destroy the
// work queue (its thread cancels every waiting greeting), shut the
// communicator down, then join the queue's thread in run() before the frame
// destroys the communicator. The ways are the remote shutdown (HelloI), an
// interrupt (interruptCallback) and the administrative Process facet
// (ProcessI), which the grid's nodes use.
class AsyncServer final : public Ice::Application
{
public:
    AsyncServer();

    int run(int argc, char* argv[]) override;
    void interruptCallback(int signal) override;

private:
    // Serves greetings until the communicator is shut down.
    void serve();

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
};

AsyncServer::AsyncServer() :
    Ice::Application(Ice::HandleSignals)
{
}

int
AsyncServer::run(int argc, char*[])
{
    if(argc > 1)
    {
        std::cerr << appName() << ": too many arguments" << std::endl;
        return 1;
    }

    // The queue runs before any stop can reach it, so a stop at any moment
    // from here on finds a queue to cancel.
    _workQueue = new WorkQueue;
    const WorkQueueGuard running(_workQueue);
    callbackOnInterrupt();
    ProcessI::install(communicator(), _workQueue);

    serve();
    return 0;
}

void
AsyncServer::serve()
{
    try
    {
        Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
        adapter->add(new HelloI(_workQueue), Ice::stringToIdentity("hello"));
        adapter->activate();
    }
    catch(const Ice::LocalException&)
    {
        // A stop while the adapter is being set up shuts the communicator
        // down under us: that is an orderly stop, not a failure.
        if(!communicator()->isShutdown())
        {
            throw;
        }
        return;
    }

    communicator()->waitForShutdown();
}

void
AsyncServer::interruptCallback(int)
{
    _workQueue->destroy();
    communicator()->shutdown();
}

int
main(int argc, char* argv[])
{
    AsyncServer app;
    return app.main(argc, argv, "config.server");
}
