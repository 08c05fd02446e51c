#ifndef BENCH_PEER_GRPC_GREETER_H
#define BENCH_PEER_GRPC_GREETER_H

#include "greeting_peer.grpc.pb.h"

namespace greeting
{

// The gRPC peer's servant, on gRPC's callback API: an immediate greeting
// writes "Hello World!" to standard output, one write a line as the
// greeting server's console does, and is answered at once from the thread
// that received it.
class GrpcGreeter final : public greetingpeer::Hello::CallbackService
{
public:
    grpc::ServerUnaryReactor* SayHello(grpc::CallbackServerContext* context,
                                       const greetingpeer::GreetingRequest* request,
                                       greetingpeer::GreetingReply* reply) override;
};

}

#endif
