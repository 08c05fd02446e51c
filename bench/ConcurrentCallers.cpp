#include "ConcurrentCallers.h"

#include "Bench.h"
#include "support/Network.h"
#include "support/Wire.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace greeting
{

namespace
{

// One answer to request: a successful reply (skipping the server's
// heartbeats), or the request's bytes back from an echo.
bool
receiveAnswer(int fd, Peer peer, const wire::Bytes& request, wire::Bytes& answer)
{
    if(peer == Peer::echo)
    {
        answer.resize(request.size());
        return receiveAll(fd, answer.data(), answer.size());
    }
    do
    {
        if(!wire::receiveMessage(fd, answer))
        {
            return false;
        }
    }
    while(wire::messageType(answer.data()) == wire::validateConnectionMessage);
    return wire::replySucceeded(answer);
}

}

Calls
callConcurrently(int port, Peer peer, int callers, std::chrono::milliseconds window)
{
    return callConcurrently(std::vector<int>(static_cast<std::size_t>(callers), port), peer, window);
}

Calls
callConcurrently(const std::vector<int>& ports, Peer peer, std::chrono::milliseconds window)
{
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, 0));

    // Every connection is made, and validated by the server, before the clock starts.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for(int port : ports)
    {
        connections.push_back(std::make_unique<RawConnection>(port));
        wire::Bytes validation;
        if(peer == Peer::service && !wire::receiveMessage(connections.back()->fd(), validation))
        {
            throw std::runtime_error("the server did not validate a connection");
        }
    }

    std::atomic<long> answered(0);
    std::atomic<bool> failed(false);
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for(const auto& c : connections)
    {
        const int fd = c->fd();
        threads.emplace_back([&, fd]() {
            wire::Bytes answer;
            while(!go)
            {
                std::this_thread::yield();
            }
            const Clock::time_point end = Clock::now() + window;
            long n = 0;
            while(Clock::now() < end)
            {
                if(!sendAll(fd, request.data(), request.size()) || !receiveAnswer(fd, peer, request, answer))
                {
                    failed = true;
                    break;
                }
                ++n;
            }
            answered += n;
        });
    }
    const Clock::time_point begin = Clock::now();
    go = true;
    for(auto& t : threads)
    {
        t.join();
    }
    const double seconds = millisecondsSince(begin) / 1000;
    if(failed)
    {
        throw std::runtime_error("a caller's greeting failed");
    }
    return Calls{answered, seconds};
}

}
