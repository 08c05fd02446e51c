#ifndef TESTS_SUPPORT_WAIT_H
#define TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <functional>

// Every bounded wait of the tests: looks at condition every interval until
// it holds (true) or the timeout has passed (false). The condition is looked
// at once more at the end, so that a wait never fails on what just came true.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

#endif
