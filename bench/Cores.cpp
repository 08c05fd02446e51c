/*
 * Reads which cores the process may use, splits them into two lists and pins threads to either
 * list. The split is made once, on the first call of machine(), from the calling thread's mask, so
 * that call has to come before an OnCores narrows the thread. An OnCores then applies one list and
 * puts back the mask it found when it ends.
 */
#include "Cores.h"

#include <fstream>
#include <sched.h>
#include <stdexcept>

namespace greeting
{

namespace
{


std::string
rangeText(const std::vector<int>& cores)
{
    if(cores.empty())
    {
        return "none";
    }
    // Relies on ascending cores without duplicates. 8 to 14 gives 14 - 8 + 1 = 7, the size, so it
    // prints as "8-14"; 0, 2, 3 gives 4 against a size of 3 and is listed one by one.
    if(cores.back() - cores.front() + 1 == static_cast<int>(cores.size()))
    {
        return cores.size() == 1 ? std::to_string(cores.front())
                                 : std::to_string(cores.front()) + "-" + std::to_string(cores.back());
    }
    std::string text;
    for(int core : cores)
    {
        text += (text.empty() ? "" : ",") + std::to_string(core);
    }
    return text;
}

}

Cores::Cores()
{
    // Read before any thread is moved: the process's cores as it was started
    // (taskset narrows them).
    cpu_set_t set;
    CPU_ZERO(&set);
    if(sched_getaffinity(0, sizeof(set), &set) != 0)
    {
        throw std::runtime_error("cannot read the benchmark's cores");
    }
    std::vector<int> all;
    for(int core = 0; core < CPU_SETSIZE; ++core)
    {
        if(CPU_ISSET(core, &set))
        {
            all.push_back(core);
        }
    }
    // 15 cores give 8 to the servers and 7 to the callers; a single core gives 1 and 0.
    const std::size_t half = (all.size() + 1) / 2;
    _servers.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(half));
    _callers.assign(all.begin() + static_cast<std::ptrdiff_t>(half), all.end());
    if(_callers.empty())
    {
        _callers = _servers;
    }
}

const Cores&
Cores::machine()
{
    static const Cores cores;
    return cores;
}

std::string
Cores::text() const
{
    return "servers on cores " + rangeText(_servers) + ", callers on cores " + rangeText(_callers);
}

// Saves the mask before changing it, so nested objects unwind in reverse order, each to the mask
// it found.
OnCores::OnCores(const std::vector<int>& cores)
{
    // 0: the calling thread only; the benchmark's other threads keep theirs.
    if(sched_getaffinity(0, sizeof(_before), &_before) != 0)
    {
        throw std::runtime_error("cannot read the benchmark's cores");
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for(int core : cores)
    {
        CPU_SET(core, &set);
    }
    if(sched_setaffinity(0, sizeof(set), &set) != 0)
    {
        throw std::runtime_error("cannot move the benchmark's thread to its cores");
    }
}

OnCores::~OnCores()
{
    sched_setaffinity(0, sizeof(_before), &_before);
}

std::string
loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}
