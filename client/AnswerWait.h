#ifndef ANSWER_WAIT_H
#define ANSWER_WAIT_H

#include <Ice/Ice.h>
#include <IceUtil/Monitor.h>

namespace greeting
{

// Waits for the outcome of one call that holds the client's prompt, at most a
// bound. The call is begun with callback(), on the client's one proxy, so
// that it travels on the connection that every other call uses (a second
// proxy with a bound of its own would be located afresh, and on the grid may
// reach another replica).
//
//   const AnswerWaitPtr answer = new AnswerWait;
//   const Ice::AsyncResultPtr r = hello->begin_sayHello(0, bytes, answer->callback());
//   answer->wait(r, boundMs);
//   hello->end_sayHello(r);
class AnswerWait final : public IceUtil::Shared
{
public:
    AnswerWait();

    // What the call's begin_ operation is given; it holds this object until
    // the outcome is in.
    Ice::CallbackPtr callback();

    // Returns once the call has its outcome. After boundMs (none if it is 0 or
    // less) the call is given up: cancelled (a late answer is ignored), and
    // InvocationTimeoutException is thrown, as for a call whose invocation
    // timeout passed.
    void wait(const Ice::AsyncResultPtr& call, int boundMs);

private:
    void completed(const Ice::AsyncResultPtr& call);

    IceUtil::Monitor<IceUtil::Mutex> _monitor; // guards _completed; the middleware's thread notifies
    bool _completed;
};

typedef IceUtil::Handle<AnswerWait> AnswerWaitPtr;

}

#endif
