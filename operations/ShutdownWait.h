#ifndef SHUTDOWN_WAIT_H
#define SHUTDOWN_WAIT_H

#include <Ice/Communicator.h>

#include <functional>
#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Time.h>

namespace greeting
{

// Waits until the communicator has shut down, for at most bound once the
// shutdown has begun.
//
// The middleware finishes a shutdown only once every dispatch has ended. A
// request whose decoding failed half way for want of memory (under the
// service's address-space limit, see the unit) leaves its connection
// counting a dispatch that never ends, and such a shutdown would wait for
// ever. Every stop cancels the waiting greetings before it shuts the
// communicator down, so by then every caller has its answer.
class ShutdownWait final
{
public:
    // True once the communicator has shut down; false when bound has passed
    // since the shutdown began, and the middleware is still at it. Once
    // closeBound has passed since the shutdown began, calls closeBoundOver
    // (once, on the calling thread).
    static bool within(const Ice::CommunicatorPtr& communicator, IceUtil::Time closeBound,
                       const std::function<void()>& closeBoundOver, IceUtil::Time bound);
};

}

#endif
