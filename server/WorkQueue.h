#ifndef WORK_QUEUE_H
#define WORK_QUEUE_H

#include <Hello.h>
#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Thread.h>

#include <list>

// The server's delayed greetings. Each greeting waits here, holding no
// dispatch thread, until the queue's own thread has waited out its delay and
// answered it. Delays run one after another, in arrival order.
//
// After destroy() every greeting still waiting, and every greeting added
// later, is answered with Demo::RequestCanceledException. Every callback
// handed to add() is answered exactly once.
class WorkQueue final : public IceUtil::Thread
{
public:
    WorkQueue();

    // The thread body; started by the server before its adapter is active.
    void run() override;

    // Queues a greeting to be answered after delay milliseconds; a negative
    // delay is waited out as no time at all. Cancels it at once when the
    // queue is already stopped.
    void add(const Demo::AMD_Hello_sayHelloPtr& callback, int delay);

    // Stops the queue. The thread then cancels what waits and ends; join it
    // to know that every waiting greeting has been answered.
    void destroy();

private:
    struct CallbackEntry
    {
        Demo::AMD_Hello_sayHelloPtr callback;
        int delay;
    };

    // Answers one greeting. An answer that throws is reported on standard
    // error and does not stop the queue.
    static void answer(const CallbackEntry& entry, bool canceled);

    // Guards the two fields below. Only the queue's thread ever waits on it;
    // the answers to the middleware are given while it is held.
    IceUtil::Monitor<IceUtil::Mutex> _monitor;

    // The waiting greetings, first in, first out. Only the queue's thread
    // removes entries; each entry keeps its callback alive until answered.
    std::list<CallbackEntry> _entries;

    // Set by the first destroy() and never cleared.
    bool _stopped;
};

using WorkQueuePtr = IceUtil::Handle<WorkQueue>;

#endif
