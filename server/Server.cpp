#include "Configuration.h"
#include "ConfigurationError.h"
#include "Console.h"
#include "ConsoleLogger.h"
#include "HelloI.h"
#include "ProcessI.h"
#include "ServerOperations.h"
#include "StartUp.h"
#include "Stop.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

#include <string>

namespace greeting
{

// The server application: one adapter "Hello" with the greeting servant under
// "hello", and the work queue that answers delayed greetings; around them
// the server's operations (ServerOperations), a scope that checks the
// settings first, serves around the wait, reports the stop last, and which
// the core tells what becomes of each greeting.
//
// Every way of stopping calls stopServer (the remote shutdown in HelloI, an
// interrupt in interruptCallback, the grid's Process facet in ProcessI);
// run() then joins the queue's thread before the frame destroys the
// communicator. Every line the server prints goes through the console, which
// never holds any of them.
class AsyncServer final : public Ice::Application
{
public:
    explicit AsyncServer(const ConsolePtr& console);

    int run(int argc, char* argv[]) override;
    void interruptCallback(int signal) override;

    // The line in words that follows the frame's report when a middleware
    // exception about the configuration ended run(), or an empty string.
    const std::string& startUpNote() const { return _startUpNote; }

private:
    // Shared with everything that prints; lives as long as the program.
    const ConsolePtr _console;

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
    // Written by run() on the main thread before it lets the exception go,
    // read by main once the frame has reported it.
    std::string _startUpNote;
};

AsyncServer::AsyncServer(const ConsolePtr& console) :
    Ice::Application(Ice::HandleSignals),
    _console(console)
{
}

int
AsyncServer::run(int argc, char*[])
{
    // The frame reports a failure out of run() on the process logger: let it
    // be the middleware's configured one, so that under the service unit a
    // fatal error reaches the journal as an error, like every other line.
    Ice::setProcessLogger(communicator()->getLogger());
    if(!startUpChecksPass(argc))
    {
        return 1;
    }

    // A setting of the server's own that it cannot run with ends it here,
    // with 1; the middleware's exceptions are the frame's to report.
    return runConfigured(appName(), communicator()->getProperties(), [this] {
        ServerOperations operations(_console, appName(), communicator());
        // The queue exists before any stop can reach it, so that a stop at
        // any moment from here on finds a queue to cancel.
        _workQueue = new WorkQueue(_console, operations.events(), operations.settings().queue);
        callbackOnInterrupt();
        try
        {
            const Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
            // The grid's nodes stop the server through the queue too.
            ProcessI::install(communicator(), _workQueue, _console);
            adapter->add(operations.guarded(new HelloI(_workQueue, _console, operations.events())),
                         Ice::stringToIdentity("hello"));

            // Starts the queue's thread; on every way out of this scope,
            // destroys the queue and joins its thread.
            const WorkQueueGuard running(_workQueue);
            adapter->activate();
            const ServerOperations::Serving serving(operations, adapter);
            communicator()->waitForShutdown();
        }
        catch(const Ice::LocalException&)
        {
            // A stop while the server is being set up shuts the communicator
            // down under us (an interrupt that came before interruptCallback
            // was in place destroys it): that is an orderly stop, not a failure.
            if(!interrupted() && !communicator()->isShutdown())
            {
                throw;
            }
        }
        return 0;
    }, _startUpNote);
}

void
AsyncServer::interruptCallback(int)
{
    stopServer(_workQueue, communicator());
}

}

int
main(int argc, char* argv[])
{
    greeting::openClosedStandardStreams();
    const std::string program = argc > 0 ? argv[0] : "server";
    const greeting::ConsolePtr console = new greeting::Console(program);
    // The middleware's own messages, and the frame's, go through the console
    // too (unless the configuration names the journal).
    Ice::setProcessLogger(new greeting::ConsoleLogger(console, program));
    // The settings are read before the frame, so that the metrics' view
    // exists from the start. A file that cannot be read is left to the
    // frame, which reports it; the line that says where it was looked for
    // follows.
    Ice::InitializationData initData;
    std::string note;
    const bool loaded = greeting::loadConfiguration(argc, argv, "config.server", initData, note);
    if(loaded)
    {
        greeting::ServerOperations::configure(initData);
    }
    int status;
    {
        greeting::AsyncServer app(console);
        status = loaded ? app.main(argc, argv, initData) : app.main(argc, argv, "config.server");
        if(loaded)
        {
            note = app.startUpNote();
        }
    }
    if(status != 0 && !note.empty())
    {
        console->error(note);
    }
    console->close();
    return status;
}
