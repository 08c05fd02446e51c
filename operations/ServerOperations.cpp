#include "ServerOperations.h"

#include "AcceptedSockets.h"
#include "CompressedRequests.h"
#include "ConfigurationError.h"
#include "DispatchFailures.h"
#include "GreetingStats.h"
#include "MemoryRelease.h"
#include "MetricsServer.h"
#include "OriginCheck.h"
#include "ProcessI.h"
#include "Readiness.h"
#include "Refusals.h"
#include "EndpointList.h"
#include "StartUp.h"
#include "ShutdownWatch.h"
#include "StatusReporter.h"
#include "VanishedCallers.h"
#include "WebAdapter.h"

#include <Ice/LocalException.h>
#include <Ice/Logger.h>
#include <Ice/Properties.h>

#include <exception>
#include <cstdlib>
#include <sstream>

namespace greeting
{

namespace
{

// The observer that configure() installed, until the operations take it up.
CallerObserverPtr configuredObserver;

CallerObserverPtr
takeConfiguredObserver()
{
    CallerObserverPtr observer = configuredObserver;
    configuredObserver = 0;
    return observer ? observer : new CallerObserver();
}

}

void
ServerOperations::configure(Ice::InitializationData& initData)
{
    MetricsServer::configure(initData.properties);
    ServerSettings::prepare(initData.properties);
    CallerObserver::configure(initData.properties);
    configuredObserver = new CallerObserver();
    initData.observer = configuredObserver;
}

namespace
{

// The server's settings, read from the communicator's properties; throws
// ConfigurationError for one the server cannot run with, and warns of one
// that cannot do what it seems to.
ServerSettings
checkedSettings(const ConsolePtr& console, const std::string& program, const Ice::CommunicatorPtr& communicator)
{
    const ServerSettings settings = ServerSettings::read(communicator->getProperties());
    for(const std::string& warning : settings.warnings)
    {
        console->error(warningLine(program, warning));
    }
    return settings;
}

// Takes Ice.PrintAdapterReady from the middleware, which would print its
// "Hello ready" itself, past the console: whether it asked for the line.
bool
takePrintReady(const Ice::CommunicatorPtr& communicator)
{
    const Ice::PropertiesPtr properties = communicator->getProperties();
    const bool printReady = properties->getPropertyAsInt("Ice.PrintAdapterReady") > 0;
    properties->setProperty("Ice.PrintAdapterReady", "0");
    return printReady;
}

}

ServerOperations::ServerOperations(const ConsolePtr& console, const std::string& program,
                                   const Ice::CommunicatorPtr& communicator) :
    _console(console),
    _program(program),
    _communicator(communicator),
    _settings(checkedSettings(console, program, communicator)),
    _printReady(takePrintReady(communicator)),
    _refusals(new Refusals(console, program, _settings.numbers)),
    _stats(new GreetingStats(_refusals)),
    _callers(takeConfiguredObserver())
{
    if(!_settings.acceptCompressed && !CompressedRequests::interposed())
    {
        throw ConfigurationError("compressed requests cannot be refused: this build of the server leaves the "
                                 "middleware's decompression to libbz2 (Greeting.AcceptCompressed=1 serves them)");
    }
    // The ws endpoints' callers cost only their own adapter's thread.
    WebAdapter::separate(_communicator->getProperties());
    CompressedRequests::accept(_settings.acceptCompressed, _stats);
    _callers->start(_settings.maxUnreadBytes, _settings.maxUnreadBytesTotal, _stats);
    if(_settings.metrics.empty())
    {
        return;
    }
    _metrics.reset(new MetricsServer(_settings.metrics, _stats, _communicator));
    if(!_metrics->loopback())
    {
        _console->error(warningLine(_program, "Greeting.Metrics=" + _settings.metrics +
                                                  " listens beyond loopback, and the page has no access control: "
                                                  "whoever reaches that address reads it"));
    }
    // The adapter could not listen where the page does: say which two
    // settings want the port, before the adapter is made.
    for(const EndpointList::Address& address : EndpointList::addresses(_settings.endpoints))
    {
        if(_metrics->holds(address.host, address.port))
        {
            throw ConfigurationError("Greeting.Metrics=" + _settings.metrics + " and Hello.Endpoints=" + _settings.endpoints +
                                     " both take the port " + std::to_string(_metrics->port()) +
                                     "; give each a port of its own");
        }
    }
}

ServerOperations::~ServerOperations()
{
    // No request reaches the server any more, and none is counted.
    CompressedRequests::stopCounting();
    _callers->stop();
    _metrics.reset();

    // A start that failed has its own report, from the frame.
    if(std::uncaught_exceptions() > 0)
    {
        return;
    }

    // What was refused is said.
    _refusals->flush();

    // Cancelling what waits is a stop's normal course, which the console
    // leaves unsaid; an operator who configured a log (the journal, a file)
    // reads it there. Lines the output never took are said wherever the log goes.
    const Ice::PropertiesPtr properties = _communicator->getProperties();
    const bool logConfigured = properties->getPropertyAsInt("Ice.UseSystemdJournal") > 0 ||
                               !properties->getProperty("Ice.LogFile").empty();
    const std::uint64_t canceled = _stats->count(Reason::Stop);
    const std::uint64_t dropped = _console->dropped();
    if((logConfigured && canceled > 0) || dropped > 0)
    {
        std::ostringstream out;
        out << "stopped: cancelled " << canceled << " waiting greeting(s); dropped " << dropped
            << " console line(s) since the start";
        _communicator->getLogger()->warning(out.str());
    }
}

GreetingEventsPtr
ServerOperations::events() const
{
    return _stats;
}

Ice::ObjectPtr
ServerOperations::guarded(const Ice::ObjectPtr& servant) const
{
    // Browsers' pages are admitted by their origin, before a request reaches
    // the servant; a dispatch that fails is counted, not warned of each time.
    return new DispatchFailures(new OriginCheck(servant, _settings.origins, _stats), _stats);
}

ServerOperations::Serving::Serving(ServerOperations& operations, const Ice::ObjectAdapterPtr& adapter) :
    _operations(operations)
{
    if(!operations._callers->seesReplies(operations._communicator, adapter))
    {
        throw ConfigurationError("the middleware's metrics hide the connections' replies from the server (is "
                                 "IceMX.Metrics.GreetingCallers disabled?): neither Greeting.MaxUnreadBytes nor "
                                 "the close's bound at a stop could hold");
    }
    _web = WebAdapter::serve(operations._communicator, adapter);
    if(operations._printReady)
    {
        operations._console->print(adapter->getName() + " ready");
    }
    _release.reset(new MemoryRelease(IceUtil::Time::seconds(operations._settings.memoryRelease)));
    _reporter.reset(new StatusReporter(operations._stats, operations._console, operations._communicator->getLogger()));
    Readiness::ready(StatusReporter::statusLine(0));

    const IceUtil::Time lastResort = operations._settings.stop.lastResort;
    const CallerObserverPtr callers = operations._callers;
    const ConsolePtr console = operations._console;
    const std::string program = operations._program;
    // Once the close's bound is over, no caller is waited for: one that does
    // not read its replies keeps the close message queued behind them, under
    // the endpoint's -t, which restarts at every byte read; one still in its
    // handshake (a ws upgrade request that never ends) holds its connection,
    // and its adapter's thread, until its socket fails.
    const std::set<int> ports = AcceptedSockets::portsOf({adapter, _web});
    _vanished.reset(new VanishedCallers(ports, operations._settings.callerGoneAfter));
    _watch.reset(new ShutdownWatch(
        operations._communicator, operations._settings.stop,
        [callers, ports] {
            AcceptedSockets::cut(ports);
            callers->closeAll();
        },
        [console, program, lastResort] {
            // The frame's destruction of the communicator would wait for
            // ever too. What waited has been answered; say so and end here.
            console->error(program + ": the middleware did not complete its shutdown within " +
                           std::to_string((lastResort.toMilliSeconds() + 999) / 1000) + " s; ending without it");
            console->close();
            std::_Exit(1);
        }));
}

ServerOperations::Serving::~Serving()
{
    _watch.reset();
    _reporter.reset();
    _release.reset();
    // Every stop shuts the communicator down right after it has stopped the
    // work queue: the stop has begun.
    Readiness::stopping();
    _operations._metrics.reset();
}

}
