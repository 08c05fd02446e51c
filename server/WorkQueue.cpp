#include "WorkQueue.h"

#include <IceUtil/Time.h>

#include <iostream>

WorkQueue::WorkQueue() :
    _stopped(false)
{
}

void
WorkQueue::run()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);

    while(!_stopped)
    {
        if(_entries.empty())
        {
            _monitor.wait();
        }

        // A destroy() that came together with the add() that woke us must
        // not wait for that greeting's delay: it would hold up the stop.
        if(!_stopped && !_entries.empty())
        {
            // Keep our own reference: a stop may arrive while we wait.
            const CallbackEntry entry = _entries.front();

            // The lock is released while we wait, so add() and destroy() are
            // never held up by a delay. Any wake-up ends the wait: either the
            // delay is over or destroy() wants the greeting cancelled.
            const IceUtil::Int64 delay = entry.delay > 0 ? entry.delay : 0;
            _monitor.timedWait(IceUtil::Time::milliSeconds(delay));

            if(!_stopped)
            {
                _entries.pop_front();
                // One operation per line: dispatch threads print concurrently.
                std::cout << "Belated Hello World!\n" << std::flush;
                answer(entry, false);
            }
        }
    }

    // Cancel in queue order. The list is emptied so that no answered
    // callback stays alive (with the servant it refers to) until the queue
    // itself goes away.
    std::list<CallbackEntry> canceled;
    canceled.swap(_entries);
    for(const CallbackEntry& entry : canceled)
    {
        answer(entry, true);
    }
}

void
WorkQueue::add(const Demo::AMD_Hello_sayHelloPtr& callback, int delay)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);

    if(!_stopped)
    {
        // Only an idle thread needs waking; while a delay runs, the new entry
        // simply waits its turn.
        if(_entries.empty())
        {
            _monitor.notify();
        }
        CallbackEntry entry;
        entry.callback = callback;
        entry.delay = delay;
        _entries.push_back(entry);
    }
    else
    {
        callback->ice_exception(Demo::RequestCanceledException());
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
