/*
 * Routes the administrative shutdown and message calls to the server's own stop sequence and
 * console, once install() has swapped this facet in.
 */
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

ProcessI::ProcessI(const WorkQueuePtr& workQueue, const ConsolePtr& console) :
    _workQueue(workQueue),
    _console(console)
{
}

void
ProcessI::shutdown(const Ice::Current& current)
{
    stopServer(_workQueue, current.adapter->getCommunicator());
}

void
ProcessI::writeMessage(const std::string& message, Ice::Int fd, const Ice::Current&)
{
    // A message for another descriptor is dropped without an error to its sender.
    if(fd == 1)
    {
        _console->print(message);
    }
    else if(fd == 2)
    {
        _console->error(message);
    }
}

void
ProcessI::install(const Ice::CommunicatorPtr& communicator, const WorkQueuePtr& workQueue,
                  const ConsolePtr& console)
{
    if(communicator->findAdminFacet(processFacet))
    {
        // The old facet goes first: Ice throws AlreadyRegisteredException when one of that name is
        // still there.
        communicator->removeAdminFacet(processFacet);
        communicator->addAdminFacet(new ProcessI(workQueue, console), processFacet);
    }
}

}
