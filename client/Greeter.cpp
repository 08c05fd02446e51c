/*
 * Makes the client's calls through one stored proxy. Except for the delayed greeting, the bound
 * chooses how: a plain synchronous call at 0 or less, otherwise an asynchronous one that
 * AnswerWait times. reach() has to succeed before the other calls, which use the proxy without
 * checking it.
 */
#include "Greeter.h"

#include "AnswerWait.h"

namespace greeting
{

namespace
{

// The delay of a delayed greeting, in milliseconds.
const int greetingDelay = 5000;

}

Greeter::Greeter(int answerBoundMs) :
    _answerBoundMs(answerBoundMs)
{
}

bool
Greeter::reach(const Ice::ObjectPrx& base)
{
    // An empty base goes this way even with a bound: checkedCast gives null for null, while
    // begin_ice_isA needs a proxy to call.
    if(_answerBoundMs <= 0 || !base)
    {
        _hello = Demo::HelloPrx::checkedCast(base);
        return _hello ? true : false;
    }
    // What checkedCast does, with the answer's wait bounded.
    bool isHello = false;
    bounded([&](const Ice::CallbackPtr& cb) { return base->begin_ice_isA(Demo::Hello::ice_staticId(), cb); },
            [&](const Ice::AsyncResultPtr& r) { isHello = base->end_ice_isA(r); });
    if(isHello)
    {
        // The type was just confirmed, so no second remote check is made.
        _hello = Demo::HelloPrx::uncheckedCast(base);
    }
    return isHello;
}

void
Greeter::greet(const Bytes& payload)
{
    if(_answerBoundMs <= 0)
    {
        _hello->sayHello(0, payload);
        return;
    }
    bounded([&](const Ice::CallbackPtr& cb) { return _hello->begin_sayHello(0, payload, cb); },
            [&](const Ice::AsyncResultPtr& r) { _hello->end_sayHello(r); });
}

void
Greeter::greetLater(const AMI_Hello_sayHelloIPtr& callback, const Bytes& payload)
{
    // The middleware copies the payload into the request before this returns.
    _hello->begin_sayHello(greetingDelay, payload,
                           Demo::newCallback_Hello_sayHello(callback, &AMI_Hello_sayHelloI::ice_response,
                                                            &AMI_Hello_sayHelloI::ice_exception));
}

void
Greeter::shutDown()
{
    if(_answerBoundMs <= 0)
    {
        _hello->shutdown();
        return;
    }
    bounded([&](const Ice::CallbackPtr& cb) { return _hello->begin_shutdown(cb); },
            [&](const Ice::AsyncResultPtr& r) { _hello->end_shutdown(r); });
}

void
Greeter::bounded(const std::function<Ice::AsyncResultPtr(const Ice::CallbackPtr&)>& begin,
                 const std::function<void(const Ice::AsyncResultPtr&)>& end)
{
    const AnswerWaitPtr answer = new AnswerWait(_answerBoundMs);
    const Ice::AsyncResultPtr call = begin(answer->callback());
    // Returns for a failed call too, whose exception end then throws. When the bound passes, wait
    // throws and end is not reached.
    answer->wait(call);
    end(call);
}

}
