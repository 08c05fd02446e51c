#include "CompressedRequests.h"
#include "Configuration.h"
#include "ConfigurationError.h"
#include "Console.h"
#include "ConsoleLogger.h"
#include "GreetingSettings.h"
#include "GreetingStats.h"
#include "HelloI.h"
#include "MemoryRelease.h"
#include "MetricsServer.h"
#include "OriginCheck.h"
#include "ProcessI.h"
#include "Readiness.h"
#include "Refusals.h"
#include "ShutdownWait.h"
#include "StartUp.h"
#include "StatusReporter.h"
#include "Stop.h"
#include "WorkQueue.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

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

    // The server's own settings; throws ConfigurationError for one it cannot
    // run with, and warns of one that cannot do what it seems to.
    GreetingSettings settings();

    // The adapter Hello; throws ConfigurationError when the metrics page
    // holds a port of its endpoints.
    Ice::ObjectAdapterPtr createAdapter(const MetricsServer* metrics);

    // Once the queue has cancelled what waited: what the stop cost, as a
    // warning when it cost greetings or console lines.
    void reportStop();

    // Shared with everything that prints; lives as long as the program.
    const ConsolePtr _console;

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
    GreetingStatsPtr _stats;
    RefusalsPtr _refusals;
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

    // Every configuration error from here on, the settings' own checks
    // included, ends the server with the configuration error's status.
    return runConfigured(appName(), [this] {
        const GreetingSettings greeting = settings();

        // The queue exists before any stop can reach it, so a stop at any
        // moment from here on finds a queue to cancel; its thread starts
        // right after.
        _stats = new GreetingStats;
        _refusals = new Refusals(_console, appName(), greeting.maxWaiting, greeting.maxWaitingPerConnection);
        _workQueue = new WorkQueue(_console, _refusals, greeting.maxWaiting, greeting.maxWaitingPerConnection);
        callbackOnInterrupt();
        {
            const WorkQueueGuard running(_workQueue);
            serve(greeting);
        }
        reportStop();
        return 0;
    });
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
    const std::string warning = journalPriority(4) + appName() + ": warning: ";
    for(const std::string& name : GreetingSettings::unknown(properties))
    {
        _console->error(warning + "unknown setting " + name + " ignored");
    }
    for(const std::string& origin : greeting.origins)
    {
        const std::string why = GreetingSettings::unmatchableOrigin(origin);
        if(!why.empty())
        {
            _console->error(warning + "Greeting.Origins entry " + origin + " can never match (" + why +
                            "): a browser sends its page's origin as scheme://host[:port], such as "
                            "http://127.0.0.1:8080");
        }
    }
    return greeting;
}

Ice::ObjectAdapterPtr
AsyncServer::createAdapter(const MetricsServer* metrics)
{
    try
    {
        return communicator()->createObjectAdapter("Hello");
    }
    catch(const Ice::SocketException& ex)
    {
        // The metrics page listens first: when it took the port, say which
        // two settings want it rather than the bare "address already in use".
        const std::string endpoints = communicator()->getProperties()->getProperty("Hello.Endpoints");
        if(metrics && ex.error == EADDRINUSE && GreetingSettings::portsOf(endpoints).count(metrics->port()) > 0)
        {
            throw ConfigurationError("Greeting.Metrics=" + communicator()->getProperties()->getProperty(
                                         "Greeting.Metrics") +
                                     " and Hello.Endpoints=" + endpoints + " both take the port " +
                                     std::to_string(metrics->port()) + "; give each a port of its own");
        }
        throw;
    }
}

void
AsyncServer::serve(const GreetingSettings& settings)
{
    // Up before the server reports itself ready, down before the
    // communicator it reads goes.
    std::unique_ptr<MetricsServer> metrics;
    try
    {
        CompressedRequests::accept(settings.acceptCompressed);
        ProcessI::install(communicator(), _workQueue, _console);
        if(!settings.metrics.empty())
        {
            metrics.reset(new MetricsServer(settings.metrics, _stats, _refusals, communicator()));
            if(!metrics->loopback())
            {
                _console->error(journalPriority(4) + appName() + ": warning: Greeting.Metrics=" + settings.metrics +
                                " listens beyond loopback, and the page has no access control: whoever reaches "
                                "that address reads it");
            }
        }
        Ice::ObjectAdapterPtr adapter = createAdapter(metrics.get());
        // Browsers' pages are admitted by their origin, before a request reaches the servant.
        adapter->add(new OriginCheck(new HelloI(_workQueue, _console, _stats), settings.origins),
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
    const StatusReporter reporter(_stats, _console, communicator()->getLogger());
    Readiness::ready(StatusReporter::statusLine(0));
    if(!ShutdownWait::within(communicator(), IceUtil::Time::seconds(stopBoundSeconds)))
    {
        // The frame's destruction of the communicator would wait for ever
        // too. What waited has been answered; say so and end here.
        _console->error(std::string(appName()) + ": the middleware did not complete its shutdown within " +
                        std::to_string(stopBoundSeconds) + " s; ending without it");
        _console->close();
        std::_Exit(1);
    }
    // Every stop shuts the communicator down right after it has stopped the
    // work queue: the stop has begun.
    Readiness::stopping();
}

void
AsyncServer::reportStop()
{
    const std::uint64_t canceled = _stats->count(GreetingStats::Outcome::CanceledAtStop);
    const std::uint64_t dropped = _console->dropped();
    if(canceled > 0 || dropped > 0)
    {
        std::ostringstream out;
        out << "stopped: cancelled " << canceled << " waiting greeting(s); dropped " << dropped
            << " console line(s) since the start";
        communicator()->getLogger()->warning(out.str());
    }
}

void
AsyncServer::interruptCallback(int)
{
    stopServer(_workQueue, communicator());
}

}

namespace
{

const greeting::ProgramDescription description = {
    "the greeting server: offers the object hello (Demo::Hello) on the adapter Hello",
    "It reads config.server in its working folder, then the files of --Ice.Config or\n"
    "ICE_CONFIG. Settings of its own: Hello.Endpoints (where it listens), Greeting.MaxWaiting\n"
    "(how many delayed greetings may wait), Greeting.MaxWaitingPerConnection (how many of\n"
    "them from one connection), Greeting.MemoryRelease (seconds between returns of free\n"
    "memory, 0: never), Greeting.AcceptCompressed (1: serve compressed requests),\n"
    "Greeting.Metrics (HOST:PORT of the Prometheus page /metrics; unset: none).\n"
    "SIGINT, SIGTERM or SIGHUP stop it in order: waiting greetings are\n"
    "answered with Demo::RequestCanceledException. See greeting-server(1).\n"};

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
    // The settings are read before the frame, so that a missing file is
    // reported as the configuration error it is and the metrics' view
    // exists from the start.
    Ice::InitializationData initData;
    if(const std::optional<int> status =
           greeting::beforeTheFrame(argc, argv, description, "config.server", initData))
    {
        console->close();
        return *status;
    }
    greeting::MetricsServer::configure(initData.properties);
    int status;
    {
        greeting::AsyncServer app(console);
        status = app.main(argc, argv, initData);
    }
    console->close();
    return status;
}
