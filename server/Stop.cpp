#include "Stop.h"

#include <Ice/Communicator.h>

namespace greeting
{

void
stopServer(const WorkQueuePtr& workQueue, const Ice::CommunicatorPtr& communicator)
{
    // The waiting greetings first: each is a dispatch still in progress, and
    // a communicator shut down before them would wait for them to run out,
    // every caller unanswered until its delay is over. Destroying the queue
    // makes its thread answer each at once with RequestCanceledException.
    workQueue->destroy();

    // Then no new dispatch; waitForShutdown() in run() returns.
    communicator->shutdown();
}

}
