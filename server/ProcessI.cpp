#include "ProcessI.h"
#include "Stop.h"

#include <Ice/Communicator.h>
#include <Ice/ObjectAdapter.h>

namespace greeting
{

namespace
{

const char* const processFacet = "Process";

}

ProcessI::ProcessI(const Ice::ProcessPtr& process, const WorkQueuePtr& workQueue) :
    _process(process),
    _workQueue(workQueue)
{
}

void
ProcessI::shutdown(const Ice::Current& current)
{
    stopServer(_workQueue, current.adapter->getCommunicator());
}

void
ProcessI::writeMessage(const std::string& message, Ice::Int fd, const Ice::Current& current)
{
    _process->writeMessage(message, fd, current);
}

void
ProcessI::install(const Ice::CommunicatorPtr& communicator, const WorkQueuePtr& workQueue)
{
    const Ice::ProcessPtr process = Ice::ProcessPtr::dynamicCast(communicator->findAdminFacet(processFacet));
    if(process)
    {
        communicator->removeAdminFacet(processFacet);
        communicator->addAdminFacet(new ProcessI(process, workQueue), processFacet);
    }
}

}
