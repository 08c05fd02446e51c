#include "HelloI.h"
#include "Stop.h"

#include <Ice/ObjectAdapter.h>

namespace greeting
{

HelloI::HelloI(const WorkQueuePtr& workQueue, const OutputPtr& output, const GreetingEventsPtr& events) :
    _workQueue(workQueue),
    _output(output),
    _events(events)
{
}

void
HelloI::sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                       const std::pair<const Ice::Byte*, const Ice::Byte*>&,
                       const Ice::Current& current)
{
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    const bool delayed = delay != 0;
    // Until the outcome has been told: once it has, a later exception does
    // not change what the greeting became.
    bool told = false;
    try
    {
        if(delayed)
        {
            _events->waitingBegins();
            // The queue tells the outcome, whatever it is.
            _workQueue->add(callback, delay, current.con);
        }
        else
        {
            _output->print("Hello World!");
            _events->answered(false, std::chrono::steady_clock::now() - began);
            told = true;
            callback->ice_response();
        }
    }
    catch(...)
    {
        // The middleware answers the caller with the exception; it is only
        // counted here.
        if(!told)
        {
            _events->failed(delayed, std::chrono::steady_clock::now() - began);
        }
        throw;
    }
}

void
HelloI::shutdown(const Ice::Current& current)
{
    _output->print("Shutting down...");
    stopServer(_workQueue, current.adapter->getCommunicator());
}

}
