#ifndef BENCH_RAW_ROUND_TRIP_H
#define BENCH_RAW_ROUND_TRIP_H

#include <cstddef>
#include <vector>

namespace greeting
{

// The physical limit of a greeting: plain loopback TCP with buffers
// allocated once, the one sent from written with bytes of its own. Round
// trips of requestSize bytes (at least one, so that there is a request)
// answered by one byte, in milliseconds each.
std::vector<double> rawRoundTrips(std::size_t requestSize, int repeats);

}

#endif
