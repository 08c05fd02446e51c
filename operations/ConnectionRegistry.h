#ifndef CONNECTION_REGISTRY_H
#define CONNECTION_REGISTRY_H

#include <Ice/Connection.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace greeting
{

// The callers' connections, each from its first dispatch until it closes:
// no call of the middleware lists an adapter's connections, and a stop
// closes those still open once the close's bound is over (closeAll); a
// bound cuts one (cut).
//
// The middleware tells a connection's close to its observer with that
// connection's lock held, and the last handle of a connection must not go
// there, nor may a connection be closed there: letting go and cutting are
// the own thread's work. A connection is known by a key of its observer's
// (its info, which the observer holds), never by a handle the observer holds.
class ConnectionRegistry final
{
public:
    using Key = const void*;

    ConnectionRegistry();
    ~ConnectionRegistry();

    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Starts the own thread.
    void start();

    // Joins the own thread and lets go of what it had left; connections cut
    // from now on are no longer closed. On no observer's call.
    void stop();

    // The connection of key has dispatched its first request.
    void add(Key key, const Ice::ConnectionPtr& con);

    // The connection of key has closed (with its lock held).
    void closed(Key key);

    // Closes the connection of key forcefully, on the own thread; a key not
    // known (no dispatch yet, or closed) is ignored.
    void cut(Key key);

    // Closes every connection known and still open, forcefully, from the
    // calling thread.
    void closeAll();

    // How many connections are known.
    std::size_t size() const;

private:
    void work();

    // Guards what follows; never held while a connection is called.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::map<Key, Ice::ConnectionPtr> _open;
    // For the own thread: connections to close forcefully, and connections
    // to let go of.
    std::deque<Ice::ConnectionPtr> _toClose;
    std::deque<Ice::ConnectionPtr> _toRelease;
    bool _stopping;
    std::thread _thread;
};

}

#endif
