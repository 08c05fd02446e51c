#ifndef TESTS_PROCESS_TABLE_H
#define TESTS_PROCESS_TABLE_H

#include "Wait.h"

#include <string>
#include <vector>

namespace greeting
{

// What runs on this machine, as /proc tells it: for tests that check that
// nothing was left running.

// The processes whose command line or environment mentions text, as
// "pid: command line".
std::vector<std::string> processesMentioning(const std::string& text);

// The process ids of processesMentioning(text).
std::vector<int> pidsMentioning(const std::string& text);

// Whether a process is there and has not yet ended (a zombie has ended).
bool alive(int pid);

// Whether every thread of a process is stopped by a signal (SIGSTOP). A
// signal is delivered when its thread next runs: until then, on a busy
// machine, a process sent SIGSTOP may still answer its peers.
bool frozen(int pid);

// Whether every thread of this process but the calling one is asleep
// (waiting on a lock, a condition or the kernel), as a worker settles into
// its wait once it has nothing to do.
bool othersAsleep();

}

#endif
