#include "WorkQueue.h"

#include <IceUtil/Time.h>

#include <iostream>

namespace greeting
{

namespace
{

// Tells the queue when a caller's connection has closed. The connection
// holds it, and it holds the queue, until the connection is gone.
class CallerGone final : public Ice::CloseCallback
{
public:
    explicit CallerGone(const WorkQueuePtr& queue) :
        _queue(queue)
    {
    }

    void closed(const Ice::ConnectionPtr& connection) override
    {
        _queue->callerGone(connection);
    }

private:
    const WorkQueuePtr _queue;
};

}

WorkQueue::WorkQueue(const ConsolePtr& console, std::size_t maxWaiting) :
    _console(console),
    _maxWaiting(maxWaiting),
    _headTimed(false),
    _stopped(false)
{
}

void
WorkQueue::run()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);

    // Every wake-up is looked at anew: a destroy(), a new first entry (the
    // one before has left), or the first entry's delay is over.
    while(!_stopped)
    {
        if(_entries.empty())
        {
            _monitor.wait();
            continue;
        }

        const Clock::time_point now = Clock::now();
        if(!_headTimed)
        {
            const int delay = _entries.front().delay;
            _headDue = now + std::chrono::milliseconds(delay > 0 ? delay : 0);
            _headTimed = true;
        }
        if(now < _headDue)
        {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(_headDue - now);
            _monitor.timedWait(IceUtil::Time::microSeconds(left.count() + 1));
            continue;
        }

        const CallbackEntry entry = _entries.front();
        _entries.pop_front();
        _headTimed = false;

        // Print and answer with the lock released: an output that is slow to
        // take the line, or a slow answer, never holds add(), destroy() or a
        // cancellation.
        lock.release();
        _console->write("Belated Hello World!\n");
        answer(entry, false);
        lock.acquire();
    }

    // Cancel in queue order. The list is emptied so that no answered
    // callback stays alive (with the servant it refers to) until the queue
    // itself goes away.
    std::list<CallbackEntry> canceled;
    canceled.swap(_entries);
    _watched.clear();
    lock.release();
    for(const CallbackEntry& entry : canceled)
    {
        answer(entry, true);
    }
}

void
WorkQueue::add(const Demo::AMD_Hello_sayHelloPtr& callback, int delay, const Ice::ConnectionPtr& connection)
{
    bool queued = false;
    bool watch = false;
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        if(!_stopped && _entries.size() < _maxWaiting)
        {
            // Only an idle thread needs waking; while a delay runs, the new
            // entry simply waits its turn.
            if(_entries.empty())
            {
                _monitor.notify();
            }
            _entries.push_back(CallbackEntry{callback, delay, connection});
            queued = true;
            watch = connection && _watched.insert(connection).second;
        }
    }

    if(!queued)
    {
        callback->ice_exception(Demo::RequestCanceledException());
    }
    else if(watch)
    {
        // Outside the lock: for a connection that has closed already, the
        // middleware may call back at once.
        connection->setCloseCallback(new CallerGone(this));
    }
}

void
WorkQueue::destroy()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    if(!_stopped)
    {
        _stopped = true;
        _console->stopping();
    }
    _monitor.notify();
}

void
WorkQueue::callerGone(const Ice::ConnectionPtr& connection)
{
    std::list<CallbackEntry> gone;
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _watched.erase(connection);
        if(!_entries.empty() && _entries.front().connection == connection)
        {
            // The thread waits for this one: let it go on to the next.
            _headTimed = false;
            _monitor.notify();
        }
        for(auto p = _entries.begin(); p != _entries.end();)
        {
            if(p->connection == connection)
            {
                gone.splice(gone.end(), _entries, p++);
            }
            else
            {
                ++p;
            }
        }
    }

    // No one can receive these answers; the middleware drops them. Given all
    // the same, so that every greeting is answered exactly once.
    for(const CallbackEntry& entry : gone)
    {
        answer(entry, true);
    }
}

void
WorkQueue::answer(const CallbackEntry& entry, bool canceled)
{
    try
    {
        if(canceled)
        {
            entry.callback->ice_exception(Demo::RequestCanceledException());
        }
        else
        {
            entry.callback->ice_response();
        }
    }
    catch(const std::exception& ex)
    {
        std::cerr << "work queue: answering a greeting failed: " << ex.what() << std::endl;
    }
    catch(...)
    {
        std::cerr << "work queue: answering a greeting failed" << std::endl;
    }
}

}
