#include "HelloI.h"
#include "Stop.h"
#include "TimedGreeting.h"

#include <Ice/ObjectAdapter.h>

namespace greeting
{

HelloI::HelloI(const WorkQueuePtr& workQueue, const ConsolePtr& console, const GreetingStatsPtr& stats) :
    _workQueue(workQueue),
    _console(console),
    _stats(stats)
{
}

void
HelloI::sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                       const std::pair<const Ice::Byte*, const Ice::Byte*>&,
                       const Ice::Current& current)
{
    const IceUtil::Handle<TimedGreeting> greeting = new TimedGreeting(callback, delay, _stats, _workQueue);
    if(delay != 0)
    {
        greeting->queue(current.con);
    }
    else
    {
        _console->print("Hello World!");
        greeting->ice_response();
    }
}

void
HelloI::shutdown(const Ice::Current& current)
{
    _console->print("Shutting down...");
    stopServer(_workQueue, current.adapter->getCommunicator());
}

}
