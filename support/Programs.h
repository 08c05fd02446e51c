#ifndef SUPPORT_PROGRAMS_H
#define SUPPORT_PROGRAMS_H

#include "Layers.h"
#include "Payload.h"
#include "Process.h"
#include "TempDir.h"
#include "Wait.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace greeting
{

// The real programs, as the tests and benchmarks start them: from their own
// folder in the build tree, where each reads the configuration file that
// ships with it, with a test's layers on top:
//
//   <build>/server/server --Ice.Config=<build>/server/config.server,<layers...> <args...>
//
// A program still running when its fixture goes is killed.

// What every endpoint published for callers carries: a request or reply that
// makes no progress for 10 s closes its connection.
constexpr const char* stallBound = "-t 10000";

// Whether an endpoint's text (such as "tcp -h 127.0.0.1 -p 4711 -t 10000")
// carries the stall bound.
bool carriesStallBound(const std::string& endpoint);

std::string serverBinary();
std::string clientBinary();

// The folder part of a path: what comes before its last '/'.
std::string directoryOf(const std::string& path);

// A file shipped beside a program in the build tree, such as config.server.ssl.
std::string serverFile(const std::string& name);
std::string clientFile(const std::string& name);

// What both program fixtures have in common: output to read and wait for,
// signals, and an orderly stop.
class Program
{
public:
    virtual ~Program() = default;

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid() const { return _process->pid(); }
    std::string out() const { return _process->out(); }
    std::string err() const { return _process->err(); }

    // Waits until standard output (error) holds text at least count times.
    bool waitForOut(const std::string& text, std::chrono::milliseconds timeout = waitBound, int count = 1) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = waitBound, int count = 1) const;

    void signal(int sig) { _process->signal(sig); }

    // The exit status (128 + the signal's number when killed by one), or -1
    // when the program has not ended within the timeout.
    int wait(std::chrono::milliseconds timeout = waitBound) { return _process->wait(timeout); }
    bool running() { return _process->running(); }

    long residentKiB() const { return _process->residentKiB(); }
    std::chrono::microseconds cpuTime() const { return _process->cpuTime(); }

    // Ends the program the way its user would, and returns wait()'s status.
    virtual int stop(std::chrono::milliseconds timeout = waitBound) = 0;

protected:
    Program() = default;

    // Starts binary with the file called shipped beside it, the layers on
    // top, and args after them. ownProperty holds the program's endpoints.
    void start(const std::string& binary, const std::string& shipped, const std::string& ownProperty,
               const Layers& layers, const std::vector<std::string>& args, const Streams& streams);

    Process& process() { return *_process; }

private:
    TempDir _layer; // the layers' single settings, as a file
    std::unique_ptr<Process> _process;
};

// The real server with config.server. Its endpoint (Hello.Endpoints) is moved
// to a free port unless the layers give one.
class ServerProgram : public Program
{
public:
    explicit ServerProgram(const Layers& layers = Layers(), const std::vector<std::string>& args = {},
                           const Streams& streams = Streams());

    int port() const { return _port; }

    // Blocks until the server accepts connections; throws with its standard
    // error when it does not.
    void waitUntilReady(std::chrono::milliseconds timeout = waitBound);

    // SIGTERM, which stops the server in order.
    int stop(std::chrono::milliseconds timeout = waitBound) override;

private:
    int _port;
};

// The real client with config.client. Its proxy (Hello.Proxy) is the shipped
// one unless the layers move it, typically to a server's port:
// ClientProgram(Layers().port(server.port())).
class ClientProgram : public Program
{
public:
    explicit ClientProgram(const Layers& layers = Layers(), const std::vector<std::string>& args = {},
                           const Streams& streams = Streams());

    // Typing at the prompt.
    void write(const std::string& text) { process().write(text); }
    void closeInput() { process().closeInput(); }

    // Blocks until the first prompt; throws with standard error when it does not come.
    void waitUntilReady(std::chrono::milliseconds timeout = waitBound);

    // Feeds the whole input, closes it, and returns wait()'s status.
    int runWith(const std::string& input, std::chrono::milliseconds timeout = waitBound);

    // Asks for help until the output, flushed by each prompt, holds text.
    bool promptUntil(const std::string& text, std::chrono::milliseconds timeout = waitBound);

    // Closes the input, as the end of a piped session does.
    int stop(std::chrono::milliseconds timeout = waitBound) override;
};

}

#endif
