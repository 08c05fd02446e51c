// The gRPC peer's server: the greeting on 127.0.0.1:PORT until SIGTERM or
// SIGINT.
//
// usage: grpc_greeting_server PORT

#include "GrpcGreeter.h"

#include <grpcpp/grpcpp.h>

#include <csignal>
#include <iostream>
#include <string>

int
main(int argc, char* argv[])
{
    if(argc != 2)
    {
        std::cerr << argv[0] << ": usage: " << argv[0] << " PORT" << std::endl;
        return 2;
    }
    // Blocked before gRPC starts its threads, so that they all inherit the
    // mask and the signal is taken here by sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    greeting::GrpcGreeter greeter;
    grpc::ServerBuilder builder;
    builder.AddListeningPort(std::string("127.0.0.1:") + argv[1], grpc::InsecureServerCredentials());
    // A greeting carries 60,000,000 bytes; gRPC refuses more than 4 MiB by default.
    builder.SetMaxReceiveMessageSize(-1);
    builder.RegisterService(&greeter);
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
