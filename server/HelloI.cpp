#include "HelloI.h"
#include "Stop.h"

#include <Ice/ObjectAdapter.h>

namespace greeting
{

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
    stopServer(_workQueue, current.adapter->getCommunicator());
}

}
