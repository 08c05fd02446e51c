#include "GrpcGreeter.h"

#include <unistd.h>

namespace greeting
{

namespace
{

// The greeting of both servants: "Hello World!" for an immediate one, a
// refusal for any other.
grpc::Status
greet(const greetingpeer::GreetingRequest& request)
{
    if(request.delay() != 0)
    {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "only immediate greetings");
    }
    static const char line[] = "Hello World!\n";
    // The line is best effort, as a console's is: a full or closed output
    // does not keep the answer back.
    const ssize_t written = write(STDOUT_FILENO, line, sizeof(line) - 1);
    static_cast<void>(written);
    return grpc::Status::OK;
}

}

grpc::ServerUnaryReactor*
GrpcGreeter::SayHello(grpc::CallbackServerContext* context, const greetingpeer::GreetingRequest* request,
                      greetingpeer::GreetingReply*)
{
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(greet(*request));
    return reactor;
}

grpc::Status
GrpcSyncGreeter::SayHello(grpc::ServerContext*, const greetingpeer::GreetingRequest* request,
                          greetingpeer::GreetingReply*)
{
    return greet(*request);
}

}
