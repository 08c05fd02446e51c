#ifndef BENCH_CORES_H
#define BENCH_CORES_H

#include <sched.h>
#include <string>
#include <vector>

namespace greeting
{

// The machine's cores split in two: the first half (rounded up) for the
// servers, the rest for the callers, so that a many-callers figure is never
// a server and its callers fighting over the same cores. A thread and the
// processes it starts inherit its cores: the benchmark's own threads run on
// the callers' half, and a server is started (and an echo's threads are
// made) on the servers' half, its callers on the callers' half, each
// through an OnCores that lives while they are started.
class Cores
{
public:
    // The cores this process may use, split; callers take the servers' core
    // where there is only one.
    static const Cores& machine();

    const std::vector<int>& servers() const { return _servers; }
    const std::vector<int>& callers() const { return _callers; }

    // "servers on cores 0-7, callers on cores 8-14".
    std::string text() const;

private:
    Cores();

    std::vector<int> _servers;
    std::vector<int> _callers;
};

// While it lives, the calling thread runs on the given cores, and with it
// the threads and processes it starts; then it goes back to the cores it had.
class OnCores
{
public:
    explicit OnCores(const std::vector<int>& cores);
    ~OnCores();

    OnCores(const OnCores&) = delete;
    OnCores& operator=(const OnCores&) = delete;

private:
    cpu_set_t _before;
};

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string loadAverage();

}

#endif
