#include "HelloI.h"

#include <Ice/Communicator.h>
#include <Ice/ObjectAdapter.h>

#include <iostream>

HelloI::HelloI(const WorkQueuePtr& workQueue) :
    _workQueue(workQueue)
{
}

void
HelloI::sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                       const std::pair<const Ice::Byte*, const Ice::Byte*>&,
                       const Ice::Current&)
{
    if(delay != 0)
    {
        _workQueue->add(callback, delay);
    }
    else
    {
        // Each line is written in one operation, so that the lines of
        // concurrent greetings never run together.
        std::cout << "Hello World!\n" << std::flush;
        callback->ice_response();
    }
}

void
HelloI::shutdown(const Ice::Current& current)
{
    std::cout << "Shutting down...\n" << std::flush;

    // Cancel what waits before the communicator stops dispatching, so that
    // no caller is left without an answer.
    _workQueue->destroy();
    current.adapter->getCommunicator()->shutdown();
}
