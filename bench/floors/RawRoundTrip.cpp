#include "floors/RawRoundTrip.h"

#include "Bench.h"
#include "Cores.h"
#include "Payload.h"
#include "support/Network.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

namespace
{

// Bytes of its own in every page, written before the clock starts: the
// kernel copies them from memory, as it does a greeting's. (From a buffer
// never written, the kernel may copy the shared zero page, which is always
// in cache, and the baseline would be too fast.)
std::vector<char>
writtenBuffer(std::size_t size)
{
    std::vector<char> payload(size);
    for(std::size_t i = 0; i < size; ++i)
    {
        payload[i] = static_cast<char>(i * 131 + 7);
    }
    return payload;
}

// How long one send or receive may wait for its socket, as the programs'
// endpoints bound a message that makes no progress (-t 10000).
const int readyBoundMs = 10000;

// Moves size bytes as both programs' middleware moves a message: on a
// non-blocking socket, each call takes what the kernel has room or data for,
// and the thread waits for the socket to be ready (event) in between. (A
// blocking send of the whole message in one call was slower on loopback
// than this, and the greeting came in under a floor that sent so: see the
// README.) False when the peer went away or the socket stayed unready for
// readyBoundMs.
template<typename Byte, typename Transfer>
bool
whenReady(int fd, short event, Byte* data, std::size_t size, Transfer transfer)
{
    while(size > 0)
    {
        const ssize_t n = transfer(data, size);
        if(n > 0)
        {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        else if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        {
            return false;
        }
        else if(errno != EINTR)
        {
            pollfd ready = {fd, event, 0};
            if(poll(&ready, 1, readyBoundMs) <= 0)
            {
                return false;
            }
        }
    }
    return true;
}

bool
sendWhenReady(int fd, const char* data, std::size_t size)
{
    return whenReady(fd, POLLOUT, data, size,
                     [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool
receiveWhenReady(int fd, char* data, std::size_t size)
{
    return whenReady(fd, POLLIN, data, size, [fd](char* p, std::size_t n) { return recv(fd, p, n, 0); });
}

int
nonBlocking(int fd)
{
    if(fd >= 0)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

}

std::vector<double>
rawRoundTrips(std::size_t requestSize, int repeats, bool answerOnServerCores)
{
    const std::size_t size = std::max<std::size_t>(requestSize, 1);
    const int listener = listenOnLoopback(0, 1);

    std::unique_ptr<OnCores> onServers;
    if(answerOnServerCores)
    {
        onServers = std::make_unique<OnCores>(Cores::machine().servers());
    }
    std::thread answerer([listener, size, repeats]() {
        const int fd = nonBlocking(accept(listener, nullptr, nullptr));
        std::vector<char> buffer(size);
        const char answer = 1;
        for(int i = 0; i < repeats && fd >= 0; ++i)
        {
            if(!receiveWhenReady(fd, buffer.data(), size) || !sendWhenReady(fd, &answer, 1))
            {
                break;
            }
        }
        close(fd);
    });
    onServers.reset();

    std::vector<double> times;
    const int fd = nonBlocking(connectToLoopback(localPort(listener)));
    const std::vector<char> payload = writtenBuffer(size);
    for(int i = 0; i < repeats; ++i)
    {
        const Clock::time_point begin = Clock::now();
        char answer;
        if(!sendWhenReady(fd, payload.data(), size) || !receiveWhenReady(fd, &answer, 1))
        {
            break;
        }
        times.push_back(millisecondsSince(begin));
    }
    close(fd);
    answerer.join();
    close(listener);
    if(times.size() != static_cast<std::size_t>(repeats))
    {
        throw std::runtime_error("raw round trip failed");
    }
    return times;
}

std::vector<double>
payloadCopies(std::size_t size, int repeats)
{
    std::vector<char> to(size, 1);
    std::vector<double> times;
    for(int i = 0; i < repeats; ++i)
    {
        const Clock::time_point begin = Clock::now();
        {
            const Payload payload(size);
            std::memcpy(to.data(), payload.range().first, size);
        }
        times.push_back(millisecondsSince(begin));
        // Read back, so that the copy cannot be left out.
        if(to[size / 2] != 0)
        {
            throw std::logic_error("copy lost");
        }
        to[size / 2] = 1;
    }
    return times;
}

double
rawStreams(std::size_t size, int streams, int count)
{
    const int listener = listenOnLoopback(0, streams);
    std::atomic<bool> failed(false);
    std::vector<std::thread> answerers;
    {
        // The answerers are the servers' side.
        const OnCores onServers(Cores::machine().servers());
        for(int s = 0; s < streams; ++s)
        {
            answerers.emplace_back([listener, size, count, &failed]() {
                const int fd = accept(listener, nullptr, nullptr);
                std::vector<char> buffer(size);
                const char answer = 1;
                for(int i = 0; i < count && fd >= 0; ++i)
                {
                    if(!receiveAll(fd, buffer.data(), size) || !sendAll(fd, &answer, 1))
                    {
                        failed = true;
                        break;
                    }
                }
                close(fd);
            });
        }
    }
    const std::vector<char> payload = writtenBuffer(size);
    std::vector<int> fds;
    for(int s = 0; s < streams; ++s)
    {
        fds.push_back(connectToLoopback(localPort(listener)));
    }
    const double ms = timeTogether(fds, [size, count, &payload, &failed](int fd) {
        for(int i = 0; i < count; ++i)
        {
            char answer;
            if(!sendAll(fd, payload.data(), size) || !receiveAll(fd, &answer, 1))
            {
                failed = true;
                break;
            }
        }
    });
    for(int fd : fds)
    {
        close(fd);
    }
    for(auto& t : answerers)
    {
        t.join();
    }
    close(listener);
    if(failed)
    {
        throw std::runtime_error("raw streams failed");
    }
    return ms;
}

}
