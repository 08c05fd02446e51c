#include "WorkQueue.h"

#include <Ice/LocalException.h>
#include <IceUtil/Time.h>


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

WorkQueue::WorkQueue(const OutputPtr& output, const GreetingEventsPtr& events, const QueueLimits& limits) :
    _output(output),
    _events(events),
    _maxWaiting(limits.maxWaiting),
    _maxWaitingPerConnection(limits.maxWaitingPerConnection),
    _cancelWhenCallerGone(limits.cancelWhenCallerGone),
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
            const auto untilDue = std::chrono::duration_cast<std::chrono::microseconds>(_headDue - now);
            _monitor.timedWait(IceUtil::Time::microSeconds(untilDue.count() + 1));
            continue;
        }

        const CallbackEntry entry = _entries.front();
        _entries.pop_front();
        unwatch(entry);
        _headTimed = false;

        // Print and answer with the lock released: an output that is slow to
        // take the line, or a slow answer, never holds add(), destroy() or a
        // cancellation.
        lock.release();
        _output->print("Belated Hello World!");
        answer(entry);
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
        cancel(entry, Reason::Stop);
    }
}

void
WorkQueue::add(const Demo::AMD_Hello_sayHelloPtr& callback, int delay, const Ice::ConnectionPtr& connection)
{
    const CallbackEntry entry{callback, delay, connection, Clock::now()};
    bool queued = false;
    bool watch = false;
    // Why it is not queued, decided under the lock.
    Reason refusal = Reason::Stop;
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        const auto waiting = connection ? _watched.find(connection) : _watched.end();
        if(_stopped)
        {
            refusal = Reason::Stop;
        }
        else if(_maxWaiting > 0 && _entries.size() >= _maxWaiting)
        {
            refusal = Reason::QueueFull;
        }
        else if(_maxWaitingPerConnection > 0 && waiting != _watched.end() &&
                waiting->second >= _maxWaitingPerConnection)
        {
            refusal = Reason::ShareFull;
        }
        else
        {
            // Only an idle thread needs waking; while a delay runs, the new
            // entry simply waits its turn.
            if(_entries.empty())
            {
                _monitor.notify();
            }
            _entries.push_back(entry);
            queued = true;
            if(connection)
            {
                watch = _cancelWhenCallerGone && waiting == _watched.end();
                ++_watched[connection];
            }
        }
    }

    if(!queued)
    {
        // Refused, or too late: cancelled at once, on the dispatching thread.
        _events->canceled(refusal, Clock::now() - entry.added);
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
    _stopped = true;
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
        cancel(entry, Reason::CallerGone);
    }
}

void
WorkQueue::unwatch(const CallbackEntry& entry)
{
    if(entry.connection)
    {
        // A connection with nothing waiting is no longer held here: a closed
        // one is freed with its last greeting.
        const auto waiting = _watched.find(entry.connection);
        if(waiting != _watched.end() && --waiting->second == 0)
        {
            _watched.erase(waiting);
        }
    }
}

void
WorkQueue::answer(const CallbackEntry& entry)
{
    // A caller whose connection closed while it waited receives nothing:
    // the answer is given all the same (each greeting is answered once), and
    // told as what it is.
    if(callerLeft(entry))
    {
        _events->canceled(Reason::Dropped, Clock::now() - entry.added);
    }
    else
    {
        _events->answered(true, Clock::now() - entry.added);
    }
    send(entry, false);
}

bool
WorkQueue::callerLeft(const CallbackEntry& entry)
{
    if(!entry.connection)
    {
        return false;
    }
    try
    {
        // Throws the reason of the close once the connection has closed.
        entry.connection->throwException();
        return false;
    }
    catch(const Ice::LocalException&)
    {
        return true;
    }
}

void
WorkQueue::cancel(const CallbackEntry& entry, Reason reason)
{
    _events->canceled(reason, Clock::now() - entry.added);
    send(entry, true);
}

void
WorkQueue::send(const CallbackEntry& entry, bool canceled)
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
        _output->error(std::string("work queue: answering a greeting failed: ") + ex.what());
    }
    catch(...)
    {
        _output->error("work queue: answering a greeting failed");
    }
}

}
