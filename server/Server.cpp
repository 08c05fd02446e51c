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

    // The queue exists before any interrupt can reach interruptCallback, so
    // an interrupt at any moment from here on stops the server.
    _workQueue = new WorkQueue;
    callbackOnInterrupt();

    bool started = false;
    try
    {
        Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
        Demo::HelloPtr hello = new HelloI(_workQueue);
        adapter->add(hello, Ice::stringToIdentity("hello"));
        _workQueue->start();
        started = true;
        adapter->activate();

        communicator()->waitForShutdown();
    }
    catch(...)
    {
        // Leave no thread behind and no greeting unanswered; the frame
        // reports the failure.
        _workQueue->destroy();
        if(started)
        {
            _workQueue->getThreadControl().join();
        }
        throw;
    }

    _workQueue->getThreadControl().join();
    return 0;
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
