#include "ShutdownWait.h"

#include <IceUtil/Thread.h>

namespace greeting
{

namespace
{

// Waits for the shutdown on a thread of its own, so that the caller can stop
// waiting. Shared with that thread, which may outlive the wait.
class Waiter final : public IceUtil::Thread
{
public:
    explicit Waiter(const Ice::CommunicatorPtr& communicator) :
        _communicator(communicator),
        _done(false)
    {
    }

    void run() override
    {
        _communicator->waitForShutdown();
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(monitor);
        _done = true;
        monitor.notifyAll();
    }

    // With monitor held.
    bool done() const { return _done; }

    IceUtil::Monitor<IceUtil::Mutex> monitor;

private:
    const Ice::CommunicatorPtr _communicator;
    bool _done;
};

}

bool
ShutdownWait::within(const Ice::CommunicatorPtr& communicator, IceUtil::Time closeBound,
                     const std::function<void()>& closeBoundOver, IceUtil::Time bound)
{
    const IceUtil::Handle<Waiter> waiter = new Waiter(communicator);
    waiter->start();

    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(waiter->monitor);
    IceUtil::Time began;
    bool closeBoundPassed = false;
    while(!waiter->done())
    {
        // The shutdown begins on another thread, at any time; look every 50 ms.
        waiter->monitor.timedWait(IceUtil::Time::milliSeconds(50));
        if(began == IceUtil::Time() && communicator->isShutdown())
        {
            began = IceUtil::Time::now(IceUtil::Time::Monotonic);
        }
        if(began == IceUtil::Time() || waiter->done())
        {
            continue;
        }
        const IceUtil::Time since = IceUtil::Time::now(IceUtil::Time::Monotonic) - began;
        if(!closeBoundPassed && since > closeBound)
        {
            closeBoundPassed = true;
            // The waiter waits for the monitor meanwhile, if it is done.
            closeBoundOver();
        }
        if(since > bound)
        {
            // The waiter stays blocked; the program ends without it.
            return false;
        }
    }
    lock.release();
    waiter->getThreadControl().join();
    return true;
}

}
