#ifndef BENCH_PEER_GRPC_LOAD_H
#define BENCH_PEER_GRPC_LOAD_H

#include <chrono>
#include <cstddef>
#include <memory>

namespace greeting
{

// The callers' channels are handed back to be kept until the process ends:
// destroying a channel after a greeting sometimes waits 10 s in gRPC's
// clean-up, which would be timed as the caller's.
using Channels = std::shared_ptr<void>;

// gRPC's two forms of a call: a callback run on gRPC's threads when the
// answer has come, or a call that blocks its thread until it has.
enum class GrpcApi
{
    callback,
    sync,
};

struct GrpcCalls
{
    long answered;
    double seconds;
    // This process's processor time over the window, all of gRPC's threads included.
    std::chrono::microseconds cpu;
    Channels channels;
};

// callers empty immediate greetings in flight at once, each caller on a
// channel and connection of its own to 127.0.0.1:port, until the window has
// passed. On the callback API each answer's callback sends that caller's
// next greeting; on the synchronous API each caller is a thread of its own
// that calls and waits, over and over. Every connection is made, and has
// carried one greeting, before the clock starts.
GrpcCalls concurrentGreetings(int port, int callers, std::chrono::milliseconds window, GrpcApi api);

// count greetings of bytes zero bytes, one after the other on one
// connection, each awaited, as the greeting client sends its "i" commands.
Channels fullGreetings(int port, int count, std::size_t bytes, GrpcApi api);

}

#endif
