#ifndef BENCH_RAW_ROUND_TRIP_H
#define BENCH_RAW_ROUND_TRIP_H

#include <cstddef>
#include <vector>

namespace greeting
{

// The physical limit of a greeting: plain loopback TCP with buffers
// allocated once, the one sent from written with bytes of its own, moved as
// the programs' middleware moves a message (non-blocking sockets, each side
// waiting until its socket is ready). Round trips of requestSize bytes (at
// least one, so that there is a request) answered by one byte, in
// milliseconds each. The answering thread runs on the servers' cores where
// asked (as the server it stands for does), otherwise on the calling
// thread's.
std::vector<double> rawRoundTrips(std::size_t requestSize, int repeats, bool answerOnServerCores = false);

// The one copy that a greeting adds to the raw round trip, made as the
// client makes it: size bytes of a fresh zero block (Payload: mapped for
// the copy, read through the kernel's shared zero page) into a resident
// buffer, as the middleware copies the payload into its request buffer,
// which the allocator keeps from one greeting to the next. Milliseconds per
// copy, the block's mapping and unmapping included, repeats of them.
std::vector<double> payloadCopies(std::size_t size, int repeats);

// The limit for many large greetings at once: streams raw loopback TCP
// streams side by side, each sending count requests of size bytes from one
// written buffer to a thread of its own on the servers' cores, answered by
// one byte each. The wall time in ms until every stream is done.
double rawStreams(std::size_t size, int streams, int count);

}

#endif
