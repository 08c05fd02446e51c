#include "CompressedRequests.h"
#include "ConfigurationError.h"
#include "Console.h"
#include "ConsoleLogger.h"
#include "GreetingSettings.h"
#include "HelloI.h"
#include "MemoryRelease.h"
#include "OriginCheck.h"
#include "ProcessI.h"
#include "Refusals.h"
#include "ShutdownWait.h"
#include "StartUp.h"
#include "Stop.h"
#include "WorkQueue.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

#include <cstdlib>

namespace greeting
{

// The server application: one adapter "Hello" with the greeting servant under
// "hello", and the work queue that answers delayed greetings.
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

private:
    // How long the middleware may take to complete a shutdown: its callers
    // have 2 s to acknowledge the close (Ice.Override.CloseTimeout).
    static constexpr int stopBoundSeconds = 10;

    // Serves greetings until the communicator is shut down.
    void serve(const GreetingSettings& settings);

    // The server's own settings; throws ConfigurationError for one it cannot run with.
    GreetingSettings settings();

    // Shared with everything that prints; lives as long as the program.
    const ConsolePtr _console;

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
};

AsyncServer::AsyncServer(const ConsolePtr& console) :
    Ice::Application(Ice::HandleSignals),
    _console(console)
{
}

int
AsyncServer::run(int argc, char*[])
{
    if(!startUpChecksPass(argc))
    {
        return 1;
    }
    GreetingSettings greeting;
    try
    {
        greeting = settings();
    }
    catch(const ConfigurationError& ex)
    {
        reportStartUpFailure(ex.what());
        return ConfigurationError::exitStatus;
    }

    // The queue exists before any stop can reach it, so a stop at any moment
    // from here on finds a queue to cancel; its thread starts right after.
    const RefusalsPtr refusals =
        new Refusals(_console, appName(), greeting.maxWaiting, greeting.maxWaitingPerConnection);
    _workQueue = new WorkQueue(_console, refusals, greeting.maxWaiting, greeting.maxWaitingPerConnection);
    callbackOnInterrupt();
    const WorkQueueGuard running(_workQueue);

    serve(greeting);
    return 0;
}

GreetingSettings
AsyncServer::settings()
{
    const Ice::PropertiesPtr properties = communicator()->getProperties();
    const std::string sizeProblem = messageSizeProblem(properties);
    if(!sizeProblem.empty())
    {
        throw ConfigurationError(sizeProblem);
    }
    const GreetingSettings greeting = GreetingSettings::read(properties);
    for(const std::string& name : GreetingSettings::unknown(properties))
    {
        _console->error(std::string(appName()) + ": warning: unknown setting " + name + " ignored");
    }
    return greeting;
}

void
AsyncServer::serve(const GreetingSettings& settings)
{
    try
    {
        CompressedRequests::accept(settings.acceptCompressed);
        ProcessI::install(communicator(), _workQueue, _console);
        Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
        // Browsers' pages are admitted by their origin, before a request reaches the servant.
        adapter->add(new OriginCheck(new HelloI(_workQueue, _console), settings.origins),
                     Ice::stringToIdentity("hello"));

        // The middleware would print its "Hello ready" itself, past the console.
        const Ice::PropertiesPtr properties = communicator()->getProperties();
        const bool printReady = properties->getPropertyAsInt("Ice.PrintAdapterReady") > 0;
        properties->setProperty("Ice.PrintAdapterReady", "0");
        adapter->activate();
        if(printReady)
        {
            _console->print(adapter->getName() + " ready");
        }
    }
    catch(const Ice::LocalException&)
    {
        // A stop while the server is being set up shuts the communicator
        // down under us (an interrupt that came before interruptCallback was
        // in place destroys it): that is an orderly stop, not a failure.
        if(!interrupted() && !communicator()->isShutdown())
        {
            throw;
        }
        return;
    }

    const MemoryRelease release(IceUtil::Time::seconds(settings.memoryRelease));
    if(!ShutdownWait::within(communicator(), IceUtil::Time::seconds(stopBoundSeconds)))
    {
        // The frame's destruction of the communicator would wait for ever
        // too. What waited has been answered; say so and end here.
        _console->error(std::string(appName()) + ": the middleware did not complete its shutdown within " +
                        std::to_string(stopBoundSeconds) + " s; ending without it");
        _console->close();
        std::_Exit(1);
    }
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
    // The middleware's own messages, and the frame's, go through the console too.
    Ice::setProcessLogger(new greeting::ConsoleLogger(console, program));
    int status;
    {
        greeting::AsyncServer app(console);
        status = app.main(argc, argv, "config.server");
    }
    console->close();
    return status;
}
