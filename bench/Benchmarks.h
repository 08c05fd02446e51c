#ifndef BENCH_BENCHMARKS_H
#define BENCH_BENCHMARKS_H

#include "Bench.h"
#include "Report.h"

namespace greeting
{

// Each benchmark measures one behaviour, repeated as the settings say, and
// adds its figures to the report; the ids of its figures start with its
// name in main.cpp. One source file each.

void immediateGreeting(const Settings& settings, Report& report);    // ImmediateBench.cpp
void roundTripBySize(const Settings& settings, Report& report);      // RoundTripBench.cpp
void serverMemory(const Settings& settings, Report& report);         // ServerMemoryBench.cpp
void queueAtScale(const Settings& settings, Report& report);         // QueueBench.cpp
void dispatchWhileWaiting(const Settings& settings, Report& report); // DispatchBench.cpp
void clientMemory(const Settings& settings, Report& report);         // ClientMemoryBench.cpp
void concurrency(const Settings& settings, Report& report);          // ConcurrencyBench.cpp
void fullGreetingsAtOnce(const Settings& settings, Report& report);  // FullGreetingsBench.cpp
void hostileLoad(const Settings& settings, Report& report);          // HostileBench.cpp

}

#endif
