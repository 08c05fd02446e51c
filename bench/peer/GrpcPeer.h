#ifndef BENCH_GRPC_PEER_H
#define BENCH_GRPC_PEER_H

#include "support/Process.h"

#include <chrono>
#include <memory>
#include <string>

namespace greeting
{

// Whether the gRPC peer was built (gRPC C++ found when the build was
// configured); where it was not, the peer's figures are left out with a note.
bool grpcPeerBuilt();

// The peer's callers' outcome: answers, wall time, and the caller
// process's processor time over the window.
struct PeerCalls
{
    long answered;
    double seconds;
    std::chrono::microseconds callersCpu;

    double perSecond() const { return answered / seconds; }
    double callersCpuPerCall() const { return static_cast<double>(callersCpu.count()) / answered; }
};

// The two forms of the peer, each as a gRPC user writes it for its load:
// the synchronous API (a pool of server threads, callers that block) for
// one caller, the callback API (server and callers) for many.
enum class GrpcForm
{
    callback,
    sync,
};

// "callback" or "sync", as the peer's programs and the figures' ids name them.
const char* formName(GrpcForm form);

// The gRPC peer's server program on a free loopback port, in one of its
// forms, started on the cores of the calling thread, stopped with the object;
// its callers take the same form.
class GrpcServer
{
public:
    explicit GrpcServer(GrpcForm form);
    ~GrpcServer();

    GrpcServer(const GrpcServer&) = delete;
    GrpcServer& operator=(const GrpcServer&) = delete;

    int port() const { return _port; }
    std::chrono::microseconds cpuTime() const { return _process->cpuTime(); }

    // callers greetings in flight at once from the peer's caller program
    // (started on the calling thread's cores) for the window.
    PeerCalls callConcurrently(int callers, std::chrono::milliseconds window) const;

    // The wall time in ms of a caller program that sends count greetings of
    // the greeting's 60,000,000 bytes, one after the other.
    double session(int count) const;

    void stop();

private:
    GrpcForm _form;
    int _port;
    std::unique_ptr<Process> _process;
};

}

#endif
