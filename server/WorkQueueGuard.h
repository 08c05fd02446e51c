#ifndef WORK_QUEUE_GUARD_H
#define WORK_QUEUE_GUARD_H

#include "WorkQueue.h"

namespace greeting
{

// Runs a work queue's thread for the lifetime of the guard: the constructor
// starts the thread, the destructor stops the queue (every greeting still
// waiting is cancelled) and joins the thread. So whichever way the scope that
// holds the guard is left, no thread stays behind and no greeting goes
// unanswered.
class WorkQueueGuard final
{
public:
    explicit WorkQueueGuard(const WorkQueuePtr& workQueue) :
        _workQueue(workQueue)
    {
        _workQueue->start();
    }

    ~WorkQueueGuard()
    {
        // Every stop path has destroyed the queue already; a second destroy
        // changes nothing.
        _workQueue->destroy();
        _workQueue->getThreadControl().join();
    }

    WorkQueueGuard(const WorkQueueGuard&) = delete;
    WorkQueueGuard& operator=(const WorkQueueGuard&) = delete;

private:
    const WorkQueuePtr _workQueue;
};

}

#endif
