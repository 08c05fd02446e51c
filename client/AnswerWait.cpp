#include "AnswerWait.h"

namespace greeting
{

AnswerWait::AnswerWait(int boundMs) :
    _bound(IceUtil::Time::milliSeconds(boundMs)),
    _sent(false),
    _completed(false)
{
}

Ice::CallbackPtr
AnswerWait::callback()
{
    return Ice::newCallback(AnswerWaitPtr(this), &AnswerWait::completed, &AnswerWait::sent);
}

void
AnswerWait::sent(const Ice::AsyncResultPtr&)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    startBound();
    _monitor.notify();
}

void
AnswerWait::completed(const Ice::AsyncResultPtr&)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    _completed = true;
    _monitor.notify();
}

void
AnswerWait::startBound()
{
    if(!_sent)
    {
        _sent = true;
        _deadline = IceUtil::Time::now(IceUtil::Time::Monotonic) + _bound;
    }
}

void
AnswerWait::wait(const Ice::AsyncResultPtr& call)
{
    // A request written whole by begin_ itself is sent by the time it returns.
    const bool sentAtOnce = call->sentSynchronously();
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        if(sentAtOnce)
        {
            startBound();
        }
        while(!_completed)
        {
            if(!_sent)
            {
                _monitor.wait();
                continue;
            }
            const IceUtil::Time left = _deadline - IceUtil::Time::now(IceUtil::Time::Monotonic);
            if(left <= IceUtil::Time())
            {
                break;
            }
            _monitor.timedWait(left);
        }
        if(_completed)
        {
            return;
        }
    }
    // Not under the lock: a cancel completes the call, whose callback takes it.
    call->cancel();
    // Named as the middleware names its own sources, not by the build's path.
    throw Ice::InvocationTimeoutException("client/AnswerWait.cpp", __LINE__);
}

}
