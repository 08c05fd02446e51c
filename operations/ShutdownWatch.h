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

// The stop's bounds, counted from the moment the shutdown begins (read from
// the server's settings, once): the close's bound, after which the
// connections still open are closed forcefully, and the last resort, after
// which the process ends without the middleware.
struct StopBounds
{
    IceUtil::Time closeBound;
    IceUtil::Time lastResort;
};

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
    // Once the close's bound has passed since the shutdown began, calls
    // closeBoundOver (once); once the last resort has passed and the
    // middleware is still at it, calls lastResortOver (once). Both on the
    // watch's thread.
    ShutdownWatch(const Ice::CommunicatorPtr& communicator, const StopBounds& bounds,
                  const std::function<void()>& closeBoundOver, const std::function<void()>& lastResortOver);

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
