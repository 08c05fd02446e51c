#include "HelloI.h"

#include <Ice/Communicator.h>
#include <Ice/ObjectAdapter.h>


HelloI::HelloI(const WorkQueuePtr& workQueue, const ConsolePtr& console) :
    _workQueue(workQueue),
    _console(console)
{
}

void
HelloI::sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                       const std::pair<const Ice::Byte*, const Ice::Byte*>&,
                       const Ice::Current& current)
{
    if(delay != 0)
    {
        _workQueue->add(callback, delay, current.con);
    }
    else
    {
        _console->print("Hello World!");
        callback->ice_response();
    }
}

void
HelloI::shutdown(const Ice::Current& current)
{
    _console->print("Shutting down...");

    // Cancel what waits before the communicator stops dispatching, so that
    // no caller is left without an answer.
    _workQueue->destroy();
    current.adapter->getCommunicator()->shutdown();
}
