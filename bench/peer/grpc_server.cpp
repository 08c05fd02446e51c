// The gRPC peer's server: the greeting on 127.0.0.1:PORT until SIGTERM or
// SIGINT, on gRPC's callback API (the form for many callers) or its
// synchronous one (the form for one).
//
// usage: grpc_greeting_server PORT callback|sync

#include "GrpcGreeter.h"

#include <grpcpp/grpcpp.h>

#include <csignal>
#include <iostream>
#include <string>

int
main(int argc, char* argv[])
{
    const std::string api = argc == 3 ? argv[2] : "";
    if(api != "callback" && api != "sync")
    {
        std::cerr << argv[0] << ": usage: " << argv[0] << " PORT callback|sync" << std::endl;
        return 2;
    }
    // Blocked before gRPC starts its threads, so that they all inherit the
    // mask and the signal is taken here by sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    greeting::GrpcGreeter callbackGreeter;
    greeting::GrpcSyncGreeter syncGreeter;
    grpc::ServerBuilder builder;
    builder.AddListeningPort(std::string("127.0.0.1:") + argv[1], grpc::InsecureServerCredentials());
    // A greeting carries 60,000,000 bytes; gRPC refuses more than 4 MiB by default.
    builder.SetMaxReceiveMessageSize(-1);
    if(api == "sync")
    {
        builder.RegisterService(&syncGreeter);
    }
    else
    {
        builder.RegisterService(&callbackGreeter);
    }
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if(!server)
    {
        std::cerr << argv[0] << ": cannot listen on port " << argv[1] << std::endl;
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server->Shutdown();
    return 0;
}
