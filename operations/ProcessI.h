#ifndef PROCESS_I_H
#define PROCESS_I_H

#include "Console.h"
#include "WorkQueue.h"

#include <Ice/Process.h>

namespace greeting
{

// The server's administrative "Process" facet. The middleware's own facet
// shuts the communicator down directly; the grid's nodes use it to stop a
// server ("server stop", "node shutdown", a node that is itself stopped).
// Such a stop would wait for the delayed greetings to run out, since they
// are dispatches still in progress. This facet stops the server as every
// other way of stopping does (stopServer), and writes messages through the
// console, as every line of the server's goes.
class ProcessI final : public Ice::Process
{
public:
    ProcessI(const WorkQueuePtr& workQueue, const ConsolePtr& console);

    void shutdown(const Ice::Current& current) override;

    // Writes the message as a line to standard output (fd 1) or error (fd 2).
    void writeMessage(const std::string& message, Ice::Int fd, const Ice::Current& current) override;

    // Puts a ProcessI in place of the communicator's own facet, if it has
    // one. Must run before the greeting adapter is active: until then no
    // greeting can wait.
    static void install(const Ice::CommunicatorPtr& communicator, const WorkQueuePtr& workQueue,
                        const ConsolePtr& console);

private:
    // Shared with the server application; never empty.
    const WorkQueuePtr _workQueue;
    const ConsolePtr _console;
};

}

#endif
