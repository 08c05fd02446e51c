#include "AnswerWait.h"

namespace greeting
{

AnswerWait::AnswerWait() :
    _completed(false)
{
}

Ice::CallbackPtr
AnswerWait::callback()
{
    return Ice::newCallback(AnswerWaitPtr(this), &AnswerWait::completed);
}

void
AnswerWait::completed(const Ice::AsyncResultPtr&)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    _completed = true;
    _monitor.notify();
}

void
AnswerWait::wait(const Ice::AsyncResultPtr& call, int boundMs)
{
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        if(boundMs <= 0)
        {
            while(!_completed)
            {
                _monitor.wait();
            }
            return;
        }
        const IceUtil::Time deadline =
            IceUtil::Time::now(IceUtil::Time::Monotonic) + IceUtil::Time::milliSeconds(boundMs);
        while(!_completed)
        {
            const IceUtil::Time left = deadline - IceUtil::Time::now(IceUtil::Time::Monotonic);
            if(left <= IceUtil::Time() || !_monitor.timedWait(left))
            {
                break;
            }
        }
        if(_completed)
        {
            return;
        }
    }
    // Not under the lock: a cancel completes the call, whose callback takes it.
    call->cancel();
    throw Ice::InvocationTimeoutException(__FILE__, __LINE__);
}

}
