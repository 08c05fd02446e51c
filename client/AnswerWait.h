#ifndef ANSWER_WAIT_H
#define ANSWER_WAIT_H

#include <Ice/Ice.h>
#include <IceUtil/Monitor.h>

namespace greeting
{

// Waits for the outcome of one call that holds the client's prompt, at most a
// bound counted from the moment the whole request has been sent: however
// long the upload of a greeting takes, only the server's answer is timed.
// Until the request is sent, the connection's own time-out is what ends a
// stalled call.
//
//   const AnswerWaitPtr answer = new AnswerWait(boundMs);
//   const Ice::AsyncResultPtr r = hello->begin_sayHello(0, bytes, answer->callback());
//   answer->wait(r);
//   hello->end_sayHello(r);
class AnswerWait final : public IceUtil::Shared
{
public:
    // boundMs must be greater than 0.
    explicit AnswerWait(int boundMs);

    // What the call's begin_ operation is given: its sent and completion
    // callbacks. The middleware holds this object until the outcome is in.
    Ice::CallbackPtr callback();

    // Returns once the call has its outcome. When the bound has passed since
    // the request was sent, the call is given up: cancelled (a late answer
    // is ignored), and InvocationTimeoutException is thrown, as for a call
    // whose invocation timeout passed.
    void wait(const Ice::AsyncResultPtr& call);

private:
    void sent(const Ice::AsyncResultPtr& call);
    void completed(const Ice::AsyncResultPtr& call);

    // Under _monitor: the answer's deadline, from the moment the request was sent.
    void startBound();

    const IceUtil::Time _bound;
    IceUtil::Monitor<IceUtil::Mutex> _monitor; // guards what follows; the middleware's threads notify
    bool _sent;
    bool _completed;
    IceUtil::Time _deadline; // once _sent
};

typedef IceUtil::Handle<AnswerWait> AnswerWaitPtr;

}

#endif
