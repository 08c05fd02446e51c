#include "Configuration.h"
#include "ConfigurationError.h"
#include "GreetingStats.h"
#include "HelloI.h"
#include "MemoryRelease.h"
#include "MetricsServer.h"
#include "OriginCheck.h"
#include "ProcessI.h"
#include "Readiness.h"
#include "StartUp.h"
#include "StatusReporter.h"
#include "Stop.h"
#include "WorkQueue.h"
#include "WorkQueueGuard.h"

#include <Ice/Ice.h>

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
// communicator.
class AsyncServer final : public Ice::Application
{
public:
    AsyncServer();

    int run(int argc, char* argv[]) override;
    void interruptCallback(int signal) override;

private:
    // Serves greetings until the communicator is shut down.
    void serve();

    // Once the queue has cancelled what waited: what the stop cost, as a
    // warning when it cost greetings or console lines.
    void reportStop();

    // The bound on waiting greetings, from Greeting.MaxWaiting.
    std::size_t maxWaitingGreetings();

    // Set once in run(), before interrupts are routed to interruptCallback,
    // and only read afterwards. Shared with the servant and the Process facet.
    WorkQueuePtr _workQueue;
    ConsolePtr _console;
    GreetingStatsPtr _stats;
};

AsyncServer::AsyncServer() :
    Ice::Application(Ice::HandleSignals)
{
}

int
AsyncServer::run(int argc, char*[])
{
    // The frame reports a failure out of run() on the process logger: let it
    // be the middleware's configured one, so that under the service unit a
    // fatal error reaches the journal as an error, like every other line.
    Ice::setProcessLogger(communicator()->getLogger());
    if(const int status = startUpChecks(argc, communicator()->getProperties()))
    {
        return status;
    }

    // Every configuration error from here on, the settings' own checks
    // included, ends the server with the configuration error's status.
    return runConfigured(appName(), [this] {

        // The queue exists before any stop can reach it, so a stop at any
        // moment from here on finds a queue to cancel; its thread starts
        // right after.
        _console = new Console;
        _stats = new GreetingStats;
        _workQueue = new WorkQueue(_console, maxWaitingGreetings());
        callbackOnInterrupt();
        {
            const WorkQueueGuard running(_workQueue);
            serve();
        }
        reportStop();
        return 0;
    });
}

void
AsyncServer::serve()
{
    IceUtil::Time releaseInterval;
    // Up before the server reports itself ready, down before the
    // communicator it reads goes.
    std::unique_ptr<MetricsServer> metrics;
    try
    {
        ProcessI::install(communicator(), _workQueue);
        const Ice::PropertiesPtr properties = communicator()->getProperties();
        releaseInterval = IceUtil::Time::seconds(properties->getPropertyAsIntWithDefault("Greeting.MemoryRelease", 2));
        const std::string metricsAddress = properties->getProperty("Greeting.Metrics");
        if(!metricsAddress.empty())
        {
            metrics.reset(new MetricsServer(metricsAddress, _stats, communicator()));
        }
        Ice::ObjectAdapterPtr adapter = communicator()->createObjectAdapter("Hello");
        // Browsers' pages are admitted by their origin, before a request reaches the servant.
        adapter->add(new OriginCheck(new HelloI(_workQueue, _console, _stats),
                                     communicator()->getProperties()->getPropertyAsList("Greeting.Origins")),
                     Ice::stringToIdentity("hello"));
        adapter->activate();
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

    const MemoryRelease release(releaseInterval);
    const StatusReporter reporter(_stats, _console, communicator()->getLogger(), maxWaitingGreetings());
    Readiness::ready(StatusReporter::statusLine(0));
    communicator()->waitForShutdown();
    // Every stop shuts the communicator down right after it has stopped the
    // work queue: the stop has begun.
    Readiness::stopping();
}

void
AsyncServer::reportStop()
{
    const std::uint64_t canceled = _stats->count(GreetingStats::Outcome::CanceledAtStop);
    const unsigned long dropped = _console->dropped();
    if(canceled > 0 || dropped > 0)
    {
        std::ostringstream out;
        out << "stopped: cancelled " << canceled << " waiting greeting(s); dropped " << dropped
            << " console line(s) since the start";
        communicator()->getLogger()->warning(out.str());
    }
}

std::size_t
AsyncServer::maxWaitingGreetings()
{
    const int max = communicator()->getProperties()->getPropertyAsIntWithDefault("Greeting.MaxWaiting", 100000);
    return max > 0 ? static_cast<std::size_t>(max) : 0;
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
    "(how many delayed greetings may wait), Greeting.MemoryRelease (seconds between returns\n"
    "of free memory, 0: never), Greeting.Metrics (HOST:PORT of the Prometheus page /metrics;\n"
    "unset: none). SIGINT, SIGTERM or SIGHUP stop it in order: waiting greetings are\n"
    "answered with Demo::RequestCanceledException. See greeting-server(1).\n"};

}

int
main(int argc, char* argv[])
{
    greeting::openClosedStandardStreams();
    // The settings are read before the frame, so that a missing file is
    // reported as the configuration error it is and the metrics' view
    // exists from the start.
    Ice::InitializationData initData;
    if(const std::optional<int> status =
           greeting::beforeTheFrame(argc, argv, description, "config.server", initData))
    {
        return *status;
    }
    greeting::MetricsServer::configure(initData.properties);
    greeting::AsyncServer app;
    return app.main(argc, argv, initData);
}
