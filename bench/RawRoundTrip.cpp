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
    std::vector<char> payload(size);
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
