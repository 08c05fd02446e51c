#include "ConnectionRegistry.h"

namespace greeting
{

ConnectionRegistry::ConnectionRegistry() :
    _stopping(false)
{
}

ConnectionRegistry::~ConnectionRegistry()
{
    stop();
}

void
ConnectionRegistry::start()
{
    _thread = std::thread([this] { work(); });
}

void
ConnectionRegistry::stop()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if(_thread.joinable())
    {
        _thread.join();
    }
    // What the thread left, let go of here, on no observer's call.
    std::deque<Ice::ConnectionPtr> close;
    std::deque<Ice::ConnectionPtr> release;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        close.swap(_toClose);
        release.swap(_toRelease);
    }
}

void
ConnectionRegistry::add(Key key, const Ice::ConnectionPtr& con)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _open[key] = con;
}

void
ConnectionRegistry::closed(Key key)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto known = _open.find(key);
    if(known == _open.end())
    {
        return;
    }
    // With no thread (before start, after stop) this keeps it until the end.
    _toRelease.push_back(known->second);
    _open.erase(known);
    _wake.notify_one();
}

void
ConnectionRegistry::cut(Key key)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto known = _open.find(key);
    if(known != _open.end() && !_stopping)
    {
        _toClose.push_back(known->second);
        _wake.notify_one();
    }
}

void
ConnectionRegistry::closeAll()
{
    std::vector<Ice::ConnectionPtr> open;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for(const auto& e : _open)
        {
            open.push_back(e.second);
        }
    }
    // Without the lock: closing calls the connection's observer, which takes it.
    for(const Ice::ConnectionPtr& con : open)
    {
        con->close(Ice::ConnectionCloseForcefully);
    }
}

std::size_t
ConnectionRegistry::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _open.size();
}

void
ConnectionRegistry::work()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while(true)
    {
        _wake.wait(lock, [this] { return _stopping || !_toClose.empty() || !_toRelease.empty(); });
        if(_stopping)
        {
            return;
        }
        std::deque<Ice::ConnectionPtr> close;
        std::deque<Ice::ConnectionPtr> release;
        close.swap(_toClose);
        release.swap(_toRelease);
        lock.unlock();
        for(const Ice::ConnectionPtr& con : close)
        {
            con->close(Ice::ConnectionCloseForcefully);
        }
        close.clear();
        release.clear();
        lock.lock();
    }
}

}
