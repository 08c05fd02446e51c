/*
 * Runs the gRPC peer as programs of its own. A GrpcServer holds one server process from
 * construction to stop(), and its measuring methods each start a caller program through
 * runCaller() and block until it has ended. The form chosen at construction goes on both command
 * lines, so that server and callers use the same API.
 */
#include "peer/GrpcPeer.h"

#include "Bench.h"
#include "support/Network.h"
#include "Payload.h"
#include "support/Programs.h"

#include <csignal>
#include <sstream>
#include <stdexcept>

namespace greeting
{

namespace
{

#ifdef GRPC_SERVER_BINARY
const char* const serverProgram = GRPC_SERVER_BINARY;
const char* const callerProgram = GRPC_CALLER_BINARY;
#else
const char* const serverProgram = "";
const char* const callerProgram = "";
#endif

// Runs the caller program to its end and returns its output.
std::string
runCaller(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {callerProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    Process caller(argv, directoryOf(callerProgram));
    caller.closeInput();
    if(caller.wait(std::chrono::seconds(600)) != 0)
    {
        throw std::runtime_error("the gRPC peer's caller failed: " + caller.err());
    }
    return caller.out();
}

}

const char*
formName(GrpcForm form)
{
    return form == GrpcForm::sync ? "sync" : "callback";
}

bool
grpcPeerBuilt()
{
    return *serverProgram != '\0';
}

// _form and _port are declared before _process and so are set first, as the command line of
// _process is built from them.
GrpcServer::GrpcServer(GrpcForm form) :
    _form(form),
    _port(freePort()),
    _process(std::make_unique<Process>(
        std::vector<std::string>{serverProgram, std::to_string(_port), formName(form)}, directoryOf(serverProgram)))
{
    if(!waitForPort(_port, waitBound))
    {
        throw std::runtime_error("the gRPC peer's server did not start: " + _process->err());
    }
}

GrpcServer::~GrpcServer()
{
    // stop() throws when the server ends badly, and an exception must not leave a destructor.
    try
    {
        stop();
    }
    catch(const std::exception&)
    {
    }
}

PeerCalls
GrpcServer::callConcurrently(int callers, std::chrono::milliseconds window) const
{
    std::istringstream out(
        runCaller({std::to_string(_port), "rate", std::to_string(callers), std::to_string(window.count()), formName(_form)}));
    std::string answeredWord, secondsWord, cpuWord;
    long answered = 0;
    double seconds = 0;
    long long cpu = 0;
    // Reads a line such as "answered 5000 seconds 2 cpu_us 90000": 2500 answers a second at 18 us
    // a call. The check below also keeps PeerCalls from dividing by zero.
    out >> answeredWord >> answered >> secondsWord >> seconds >> cpuWord >> cpu;
    if(answeredWord != "answered" || answered <= 0 || seconds <= 0)
    {
        throw std::runtime_error("the gRPC peer's caller said nothing of its calls");
    }
    return PeerCalls{answered, seconds, std::chrono::microseconds(cpu)};
}

double
GrpcServer::session(int count) const
{
    // The program's start and its connecting fall inside this time, whereas callConcurrently()
    // takes the seconds that the caller program measured itself.
    const Clock::time_point begin = Clock::now();
    runCaller({std::to_string(_port), "greetings", std::to_string(count), std::to_string(greetingPayloadSize),
               formName(_form)});
    return millisecondsSince(begin);
}

void
GrpcServer::stop()
{
    if(_process->running())
    {
        _process->signal(SIGTERM);
        if(_process->wait(waitBound) != 0)
        {
            throw std::runtime_error("the gRPC peer's server did not stop: " + _process->err());
        }
    }
}

}
