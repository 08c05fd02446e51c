#ifndef GREETER_H
#define GREETER_H

#include "AMI_Hello_sayHelloI.h"

#include <Hello.h>

#include <functional>
#include <utility>

namespace greeting
{

// The client's calls to the greeting object, each written once: the check at
// start-up, the immediate greeting, the delayed greeting and the shutdown.
//
// Without a bound for answers (the shipped configuration) the check is the
// checked cast, and the immediate greeting and the shutdown are synchronous
// calls: they wait as long as a live server takes to answer; a dead one is
// found by the connection's time-outs and heartbeats. With a bound
// (Greeting.AnswerTimeout) each of these three waits at most that long once
// its request has been sent whole, so that a slow upload never counts
// against it. A delayed greeting is never bounded so: it waits its turn in
// the server's queue, however long that is.
//
// Every call goes through the one proxy that the check gives, and so through
// one connection: on the grid, every greeting reaches the replica that the
// check reached. Used on the main thread only.
class Greeter final
{
public:
    typedef std::pair<const Ice::Byte*, const Ice::Byte*> Bytes;

    // answerBoundMs: 0 or less for no bound.
    explicit Greeter(int answerBoundMs);

    // Whether base is a Demo::Hello (false for an empty base); from then on
    // every call goes to it. Throws the middleware's exception when the
    // object cannot be asked.
    bool reach(const Ice::ObjectPrx& base);

    // An immediate greeting: returns once the server has answered it.
    void greet(const Bytes& payload);

    // A delayed greeting: returns once the request is on its way; its
    // outcome goes to callback, which the middleware holds until then.
    void greetLater(const AMI_Hello_sayHelloIPtr& callback, const Bytes& payload);

    // Shuts the server down: returns once it has answered.
    void shutDown();

private:
    // A call made with a bound: begun with the bound's callback, waited
    // for, then ended (which gives its outcome, or throws it).
    void bounded(const std::function<Ice::AsyncResultPtr(const Ice::CallbackPtr&)>& begin,
                 const std::function<void(const Ice::AsyncResultPtr&)>& end);

    const int _answerBoundMs;
    Demo::HelloPrx _hello; // set by reach()
};

}

#endif
