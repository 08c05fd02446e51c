/*
 * Runs a polling thread beside a communicator's shutdown and calls one function as each of two
 * bounds passes. The constructor starts the thread, which looks every 50 ms, notes the time when
 * it first sees the shutdown and measures both bounds from there. The destructor sets the ended
 * flag under the shared monitor, wakes the thread and joins it, so it returns only after a
 * callback still running has returned.
 */
#include "ShutdownWatch.h"

namespace greeting
{

class ShutdownWatch::Watcher final : public IceUtil::Thread
{
public:
    Watcher(const Ice::CommunicatorPtr& communicator, IceUtil::Time closeBound,
            const std::function<void()>& closeBoundOver, IceUtil::Time lastResort,
            const std::function<void()>& lastResortOver) :
        _communicator(communicator),
        _closeBound(closeBound),
        _closeBoundOver(closeBoundOver),
        _lastResort(lastResort),
        _lastResortOver(lastResortOver),
        _ended(false)
    {
    }

    void run() override
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        // A zero time stands for a shutdown not seen yet; neither bound is looked at until it is
        // set.
        IceUtil::Time began;
        bool closeBoundPassed = false;
        bool lastResortPassed = false;
        while(!_ended)
        {
            // The shutdown begins on another thread, at any time; look every 50 ms.
            _monitor.timedWait(IceUtil::Time::milliSeconds(50));
            if(_ended)
            {
                break;
            }
            if(began == IceUtil::Time() && _communicator->isShutdown())
            {
                began = IceUtil::Time::now(IceUtil::Time::Monotonic);
            }
            if(began == IceUtil::Time())
            {
                continue;
            }
            // The monotonic clock keeps a change of the system's date from stretching or
            // shortening the bounds.
            const IceUtil::Time since = IceUtil::Time::now(IceUtil::Time::Monotonic) - began;
            if(!closeBoundPassed && since > _closeBound)
            {
                closeBoundPassed = true;
                // Without the monitor: the main thread may want to end the
                // watch meanwhile, when the shutdown completes.
                _monitor.unlock();
                _closeBoundOver();
                _monitor.lock();
            }
            // _ended is read again because end() may have run while the monitor was released for
            // closeBoundOver. Both callbacks share this thread, so the last resort is looked at
            // only once the first has returned.
            if(!lastResortPassed && since > _lastResort && !_ended)
            {
                lastResortPassed = true;
                _monitor.unlock();
                _lastResortOver();
                _monitor.lock();
            }
        }
    }

    void end()
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _ended = true;
        _monitor.notifyAll();
    }

private:
    const Ice::CommunicatorPtr _communicator;
    const IceUtil::Time _closeBound;
    const std::function<void()> _closeBoundOver;
    const IceUtil::Time _lastResort;
    const std::function<void()> _lastResortOver;

    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    // With _monitor held.
    bool _ended;
};

ShutdownWatch::ShutdownWatch(const Ice::CommunicatorPtr& communicator, const StopBounds& bounds,
                             const std::function<void()>& closeBoundOver,
                             const std::function<void()>& lastResortOver) :
    _watcher(new Watcher(communicator, bounds.closeBound, closeBoundOver, bounds.lastResort, lastResortOver))
{
    _watcher->start();
}

ShutdownWatch::~ShutdownWatch()
{
    _watcher->end();
    _watcher->getThreadControl().join();
}

}
