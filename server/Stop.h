#ifndef STOP_H
#define STOP_H

#include "WorkQueue.h"

#include <Ice/CommunicatorF.h>

namespace greeting
{

// Stops the server. Every way of stopping calls it: the remote shutdown
// (HelloI), an interrupt (the application's interruptCallback) and the
// administrative Process facet that the grid's nodes use (ProcessI). The
// application's run() then joins the queue's thread before the frame
// destroys the communicator.
void stopServer(const WorkQueuePtr& workQueue, const Ice::CommunicatorPtr& communicator);

}

#endif
