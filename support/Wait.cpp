/*
 * Polls a condition on the calling thread, sleeping between looks; the first look precedes the
 * deadline check, so even a zero timeout tries it.
 */
#include "Wait.h"

#include <thread>

namespace greeting
{

bool
waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
          std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!condition())
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return condition();
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}
