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

// The same servant on gRPC's synchronous API, as a gRPC user writes it for
// one caller at a time: gRPC's own pool of threads each waits for a call and
// runs it to its answer.
class GrpcSyncGreeter final : public greetingpeer::Hello::Service
{
public:
    grpc::Status SayHello(grpc::ServerContext* context, const greetingpeer::GreetingRequest* request,
                          greetingpeer::GreetingReply* reply) override;
};

}

#endif
