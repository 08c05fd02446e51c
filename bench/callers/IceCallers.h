#ifndef BENCH_ICE_CALLERS_H
#define BENCH_ICE_CALLERS_H

#include "callers/ConcurrentCallers.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace greeting
{

// Callers in the form a user of Ice writes them, as the shipped client
// calls: Ice's own library, the generated proxy of Demo::Hello, one
// connection for each caller, one empty immediate greeting in flight on
// each. Two forms, as for the gRPC peer: callback, whose AMI callback
// (begin_sayHello with Demo::newCallback_Hello_sayHello) sends that caller's
// next greeting, the form for many callers; and sync, a thread for each
// caller blocking in sayHello, the form for one.
enum class IceForm
{
    callback,
    sync,
};

// "callback" or "sync", as the figures' ids name them.
const char* formName(IceForm form);

// How the callers' communicator is configured beyond the shipped client's
// configuration: Ice.ThreadPool.Client.Size (the threads that read the
// replies and run the callbacks; the middleware's default is 1).
struct IceCallerSettings
{
    IceForm form = IceForm::callback;
    int clientThreads = 1;
};

// One caller for each port given, all in this process on one communicator,
// for the window; ready, where given, runs once every connection is made,
// and the window starts when it returns. The callers' processor time is
// this process's over the window (its other threads wait meanwhile); no
// busy cores.
Calls callWithIce(const std::vector<int>& ports, const IceCallerSettings& settings, std::chrono::milliseconds window,
                  const std::function<void()>& ready = std::function<void()>());

// The same callers split evenly over processes processes of this program
// (iceCallersProcessMain), each with a communicator of its own, let go at
// once; their processor time is all the processes'.
Calls callWithIceFromProcesses(const std::vector<int>& ports, const IceCallerSettings& settings, int processes,
                               std::chrono::milliseconds window);

// The program's side of callWithIceFromProcesses: "--ice-callers
// callback|sync CLIENT_THREADS WINDOW_MS PORT..." prints "ready" once
// connected, starts at a line on standard input, and prints "answered N
// seconds S cpu_us C". Returns the exit status.
int iceCallersProcessMain(int argc, char* argv[]);

}

#endif
