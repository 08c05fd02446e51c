#ifndef SHUTDOWN_WATCH_H
#define SHUTDOWN_WATCH_H

#include <Ice/Communicator.h>

#include <functional>
#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Thread.h>
#include <IceUtil/Time.h>

namespace greeting
{

// Watches, on a thread of its own for the lifetime of the object, how long
// the communicator's shutdown takes once it has begun, while the server's
// main thread waits for it.
//
// The middleware finishes a shutdown only once every dispatch has ended. A
// request whose decoding failed half way for want of memory (under the
// service's address-space limit, see the unit) leaves its connection
// counting a dispatch that never ends, and such a shutdown would wait for
// ever. Every stop cancels the waiting greetings before it shuts the
// communicator down, so by then every caller has its answer.
class ShutdownWatch final
{
public:
    // Once closeBound has passed since the shutdown began, calls
    // closeBoundOver (once); once lastResort has passed and the middleware
    // is still at it, calls lastResortOver (once). Both on the watch's
    // thread.
    ShutdownWatch(const Ice::CommunicatorPtr& communicator, IceUtil::Time closeBound,
                  const std::function<void()>& closeBoundOver, IceUtil::Time lastResort,
                  const std::function<void()>& lastResortOver);

    // Ends the watch and joins its thread.
    ~ShutdownWatch();

    ShutdownWatch(const ShutdownWatch&) = delete;
    ShutdownWatch& operator=(const ShutdownWatch&) = delete;

private:
    class Watcher;
    const IceUtil::Handle<Watcher> _watcher;
};

}

#endif
