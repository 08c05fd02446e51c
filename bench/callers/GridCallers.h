#ifndef BENCH_GRID_CALLERS_H
#define BENCH_GRID_CALLERS_H

#include "support/Grid.h"

#include <vector>

namespace greeting
{

// The ports of the grid's servers for count callers: each caller locates the
// greeting object as a client started with config.client.grid does, on a
// connection of its own, and is handed the server that the registry's
// load balancing gives it. The benchmarks that spread callers over the grid
// (concurrency, full_greetings) share it, so both see the same spread.
std::vector<int> gridPorts(const LoopbackGrid& grid, int count);

}

#endif
