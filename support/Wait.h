#ifndef SUPPORT_WAIT_H
#define SUPPORT_WAIT_H

#include <chrono>
#include <functional>

namespace greeting
{

// How long a test waits for what is bound to come (a program ready, a line
// of output, a stop, a grid's answer) before it fails: generous, for a loaded
// machine and a sanitizer's slowdown. A wait that passes returns at once.
constexpr std::chrono::seconds waitBound{30};

// Every bounded wait of the tests: looks at condition every interval until
// it holds (true) or the timeout has passed (false). The condition is looked
// at once more at the end, so that a wait never fails on what just came true.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}

#endif
