#ifndef SERVER_OPERATIONS_H
#define SERVER_OPERATIONS_H

#include "CallerObserver.h"
#include "Console.h"
#include "GreetingEvents.h"
#include "ServerSettings.h"

#include <Ice/Communicator.h>
#include <Ice/Initialize.h>
#include <Ice/ObjectAdapter.h>

#include <memory>
#include <string>

namespace greeting
{

class GreetingStats;
class MemoryRelease;
class MetricsServer;
class Refusals;
class ShutdownWatch;
class StatusReporter;
class VanishedCallers;

// What an operator and hostile surroundings need around the greeting core,
// for one run of the server. The application's run() holds it as a scope
// around its own steps: made once the communicator exists, it checks the
// settings and prepares what must be in place before any caller comes;
// meanwhile it offers the settings, the events and the servant's guard; a
// Serving scope around the wait for shutdown reports the server ready and
// stops it; and going, after the queue's thread has been joined, it reports
// what the stop cost. Lives within run(), so that nothing of it outlives the
// communicator.
//
// The core knows of it only the events interface: the figures, warnings,
// readiness and metrics all come from what it is told there.
class ServerOperations final
{
public:
    // Before the communicator exists, on what it will be made with: the
    // metrics' view where Greeting.Metrics asks for the page, the defaults
    // the middleware must see itself (ServerSettings::prepare), and the
    // observer of the callers' connections, which the constructor takes up
    // (the process makes one communicator).
    static void configure(Ice::InitializationData& initData);

    // Reads the server's settings from the communicator's properties
    // (ServerSettings), and warns of one that cannot do what it seems to. Then, before any adapter exists: compressed requests as
    // configured, the callers' connections watched, and the metrics page
    // listening. Throws ConfigurationError for a setting the server cannot
    // run with, among them a metrics page on an address of Hello.Endpoints,
    // and std::runtime_error when the page cannot listen.
    ServerOperations(const ConsolePtr& console, const std::string& program, const Ice::CommunicatorPtr& communicator);

    // Once the queue has cancelled what waited and its thread is joined:
    // what is left to say of the refusals, and what the stop cost, as a
    // warning when it cost console lines, or greetings where a log is
    // configured (Ice.UseSystemdJournal, Ice.LogFile).
    ~ServerOperations();

    ServerOperations(const ServerOperations&) = delete;
    ServerOperations& operator=(const ServerOperations&) = delete;

    // The server's settings, read once.
    const ServerSettings& settings() const { return _settings; }

    // Where the core tells what became of each greeting.
    GreetingEventsPtr events() const;

    // The servant as the adapter should hold it: behind the origin check.
    Ice::ObjectPtr guarded(const Ice::ObjectPtr& servant) const;

    // The server serving, for the lifetime of the scope, which holds the
    // wait for the communicator's shutdown. Made once the adapter is
    // active: says "<name> ready" through the console when
    // Ice.PrintAdapterReady asks for it, reports the server ready and starts
    // the status line and the memory release. Once the close's bound has
    // passed since the shutdown began, closes the connections still open
    // forcefully; when the middleware does not complete a shutdown within
    // the last resort's bound, beyond that, ends the process with status 1,
    // saying so. Going, reports the stop and takes the metrics page down.
    class Serving final
    {
    public:
        // Throws ConfigurationError when the middleware's metrics hide the
        // connections' replies from the observer of the callers' connections.
        Serving(ServerOperations& operations, const Ice::ObjectAdapterPtr& adapter);
        ~Serving();

        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

    private:
        ServerOperations& _operations;
        // The ws endpoints' adapter, where they have one of their own
        // (WebAdapter); the communicator's shutdown ends its serving.
        Ice::ObjectAdapterPtr _web;
        std::unique_ptr<MemoryRelease> _release;
        std::unique_ptr<VanishedCallers> _vanished;
        std::unique_ptr<StatusReporter> _reporter;
        std::unique_ptr<ShutdownWatch> _watch;
    };

private:
    // Shared with everything that prints; lives as long as the program.
    const ConsolePtr _console;
    const std::string _program;
    const Ice::CommunicatorPtr _communicator;
    const ServerSettings _settings;
    // Whether Ice.PrintAdapterReady asked for "<name> ready", which the
    // server says itself, through the console.
    const bool _printReady;

    // Refusals says what the stats count.
    const IceUtil::Handle<Refusals> _refusals;
    const IceUtil::Handle<GreetingStats> _stats;

    // Shared with the communicator, whose observer it is (configure's; a
    // fresh one that sees nothing where configure did not run); its thread
    // runs from the constructor until this goes.
    const CallerObserverPtr _callers;

    // Up before the server reports itself ready, down before the
    // communicator it reads goes.
    std::unique_ptr<MetricsServer> _metrics;
};

}

#endif
