// The gRPC peer's caller, on gRPC's callback or synchronous API.
//
// usage: grpc_greeting_caller PORT rate CALLERS WINDOW_MS callback|sync
//          CALLERS callers each with a greeting in flight for WINDOW_MS; prints
//          "answered N seconds S cpu_us C" (this process's processor time)
//        grpc_greeting_caller PORT greetings COUNT BYTES callback|sync
//          COUNT greetings of BYTES zero bytes, one after the other

#include "GrpcLoad.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int
main(int argc, char* argv[])
{
    const std::string mode = argc == 6 ? argv[2] : "";
    const std::string apiName = argc == 6 ? argv[5] : "";
    if((mode != "rate" && mode != "greetings") || (apiName != "callback" && apiName != "sync"))
    {
        std::cerr << argv[0] << ": usage: " << argv[0]
                  << " PORT rate CALLERS WINDOW_MS API | PORT greetings COUNT BYTES API (API: callback or sync)"
                  << std::endl;
        return 2;
    }
    const greeting::GrpcApi api = apiName == "sync" ? greeting::GrpcApi::sync : greeting::GrpcApi::callback;
    try
    {
        const int port = std::atoi(argv[1]);
        greeting::Channels channels;
        if(mode == "rate")
        {
            const greeting::GrpcCalls calls =
                greeting::concurrentGreetings(port, std::atoi(argv[3]), std::chrono::milliseconds(std::atoi(argv[4])), api);
            std::cout << "answered " << calls.answered << " seconds " << calls.seconds << " cpu_us "
                      << calls.cpu.count() << std::endl;
            channels = calls.channels;
        }
        else
        {
            channels = greeting::fullGreetings(port, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10), api);
        }
        // Out at once, the channels still open (GrpcLoad.h).
        std::cout.flush();
        _exit(0);
    }
    catch(const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
}
