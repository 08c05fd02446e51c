#include "HelloI.h"
#include "WorkQueue.h"

#include <Ice/Ice.h>

#include <iostream>

// The server application: one adapter "Hello" with the greeting servant under
// "hello", and the work queue that answers delayed greetings.
//
// Stopping, by a remote shutdown or an interrupt, always takes the same steps
// in the same order: destroy the work queue (its thread cancels every waiting
// greeting), shut the communicator down, then join the queue's thread in
// run() before the frame destroys the communicator.
class AsyncServer : public Ice::Application
{
public:
    AsyncServer();

    virtual int run(int argc, char* argv[]);
    virtual void interruptCallback(int signal);

private:
    // Serves greetings until the communicator is shut down.
    void serve();

    // Cancels what still waits and joins the queue's thread: on every way
    // out of run() no thread is left behind and every greeting is answered.
    void stopWorkQueue();

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant.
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

    // The queue runs before any interrupt can reach interruptCallback, so an
    // interrupt at any moment from here on stops the server.
    _workQueue = new WorkQueue;
    _workQueue->start();
    callbackOnInterrupt();

    try
    {
        serve();
    }
    catch(...)
    {
        stopWorkQueue();
        throw;
    }
    stopWorkQueue();
    return 0;
}

void
AsyncServer::serve()
{
    // An interrupt while the adapter is being set up shuts the communicator
    // down under us: that is an orderly stop, not a failure.
    Ice::ObjectAdapterPtr adapter;
    try
    {
        adapter = communicator()->createObjectAdapter("Hello");
        Demo::HelloPtr hello = new HelloI(_workQueue);
        adapter->add(hello, Ice::stringToIdentity("hello"));
        adapter->activate();
    }
    catch(const Ice::CommunicatorDestroyedException&)
    {
        if(!interrupted())
        {
            throw;
        }
        return;
    }
    catch(const Ice::ObjectAdapterDeactivatedException&)
    {
        if(!interrupted())
        {
            throw;
        }
        return;
    }

    communicator()->waitForShutdown();
}

void
AsyncServer::stopWorkQueue()
{
    // Every path that shuts the communicator down has destroyed the queue
    // already; a second destroy changes nothing.
    _workQueue->destroy();
    _workQueue->getThreadControl().join();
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
