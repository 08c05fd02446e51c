/*
 * Puts a wrapper in place of the communicator's Process facet, so that a shutdown asked for
 * through it ends the work queue too. Messages sent to the facet go to the server's console
 * instead of the wrapped object.
 */
#include "ProcessI.h"

#include <Ice/Communicator.h>

namespace
{

const char* const processFacet = "Process";

}

ProcessI::ProcessI(const Ice::ProcessPtr& process, const WorkQueuePtr& workQueue, const ConsolePtr& console) :
    _process(process),
    _workQueue(workQueue),
    _console(console)
{
}

void
ProcessI::shutdown(const Ice::Current& current)
{
    // First the queue: the middleware completes a shutdown only when no dispatch is left open.
    _workQueue->destroy();
    _process->shutdown(current);
}

void
ProcessI::writeMessage(const std::string& message, Ice::Int fd, const Ice::Current&)
{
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
    const Ice::ProcessPtr process = Ice::ProcessPtr::dynamicCast(communicator->findAdminFacet(processFacet));
    if(process)
    {
        // The name must be free before addAdminFacet() takes it again.
        communicator->removeAdminFacet(processFacet);
        communicator->addAdminFacet(new ProcessI(process, workQueue, console), processFacet);
    }
}
