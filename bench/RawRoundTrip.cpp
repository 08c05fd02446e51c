#include "RawRoundTrip.h"

#include "Bench.h"
#include "support/Network.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace greeting
{

std::vector<double>
rawRoundTrips(std::size_t requestSize, int repeats)
{
    const std::size_t size = std::max<std::size_t>(requestSize, 1);
    const int listener = listenOnLoopback(0, 1);

    std::thread answerer([listener, size, repeats]() {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> buffer(size);
        const char answer = 1;
        for(int i = 0; i < repeats && fd >= 0; ++i)
        {
            if(!receiveAll(fd, buffer.data(), size) || !sendAll(fd, &answer, 1))
            {
                break;
            }
        }
        close(fd);
    });

    std::vector<double> times;
    const int fd = connectToLoopback(localPort(listener));
    // Bytes of its own in every page of the buffer, written before the clock
    // starts: the kernel copies them from memory, as it does a greeting's.
    // (From a buffer never written, the kernel may copy the shared zero page,
    // which is always in cache, and the baseline would be too fast.)
    std::vector<char> payload(size);
    for(std::size_t i = 0; i < size; ++i)
    {
        payload[i] = static_cast<char>(i * 131 + 7);
    }
    for(int i = 0; i < repeats; ++i)
    {
        const Clock::time_point begin = Clock::now();
        char answer;
        if(!sendAll(fd, payload.data(), size) || !receiveAll(fd, &answer, 1))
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

}
