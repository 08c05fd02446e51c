#include "GrpcGreeter.h"

#include <unistd.h>

namespace greeting
{

grpc::ServerUnaryReactor*
GrpcGreeter::SayHello(grpc::CallbackServerContext* context, const greetingpeer::GreetingRequest* request,
                      greetingpeer::GreetingReply*)
{
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    if(request->delay() != 0)
    {
        reactor->Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "only immediate greetings"));
        return reactor;
    }
    static const char line[] = "Hello World!\n";
    // The line is best effort, as a console's is: a full or closed output
    // does not keep the answer back.
    const ssize_t written = write(STDOUT_FILENO, line, sizeof(line) - 1);
    static_cast<void>(written);
    reactor->Finish(grpc::Status::OK);
    return reactor;
}

}
