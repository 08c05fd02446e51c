#ifndef SERVER_OPERATIONS_H
#define SERVER_OPERATIONS_H

#include "CallerConnections.h"
#include "Console.h"
#include "GreetingEvents.h"
#include "GreetingSettings.h"
#include "WorkQueue.h"

#include <Ice/Communicator.h>
#include <Ice/Initialize.h>
#include <Ice/ObjectAdapter.h>

#include <memory>
#include <string>

namespace greeting
{

class GreetingStats;
class MetricsServer;
class Refusals;

// What an operator and hostile surroundings need around the greeting core,
// for one run of the server, in the order of the server's life: made once the
// settings are read; told every greeting's end (events()); set up before the
// adapter is active (prepare(), admit(), activate()); then serving until the
// communicator has shut down (serveUntilShutdown()); and stopped() once the
// work queue has cancelled what waited. Lives within the application's run(),
// so that nothing of it outlives the communicator.
//
// The core knows of it only the events interface: the figures, warnings,
// readiness and metrics all come from what it is told there.
class ServerOperations final
{
public:
    // Before the communicator exists, on what it will be made with: the
    // metrics' view where Greeting.Metrics asks for the page, the close's
    // bound where the configuration names none (ClosingBound), and the
    // observer of the callers' connections, which is returned, to be handed
    // to the constructor.
    static CallerConnectionsPtr configure(Ice::InitializationData& initData);

    // The server's own settings, read from the communicator's properties with
    // the size limit they need; throws ConfigurationError for one the server
    // cannot run with, and warns of one that cannot do what it seems to.
    static GreetingSettings settings(const ConsolePtr& console, const std::string& program,
                                     const Ice::CommunicatorPtr& communicator);

    ServerOperations(const ConsolePtr& console, const std::string& program, const GreetingSettings& settings,
                     const Ice::CommunicatorPtr& communicator, const CallerConnectionsPtr& connections);
    ~ServerOperations();

    ServerOperations(const ServerOperations&) = delete;
    ServerOperations& operator=(const ServerOperations&) = delete;

    // Where the core tells what became of each greeting.
    GreetingEventsPtr events() const;

    // Before the adapter exists: compressed requests as configured, the
    // grid's Process facet stopping through workQueue, and the metrics page
    // (throws when it cannot listen).
    void prepare(const WorkQueuePtr& workQueue);

    // The adapter Hello. Throws ConfigurationError, naming both settings,
    // when the metrics page already holds a port of its endpoints.
    Ice::ObjectAdapterPtr createAdapter();

    // The servant as the adapter should hold it: behind the origin check.
    Ice::ObjectPtr admit(const Ice::ObjectPtr& servant) const;

    // Activates the adapter, and says "<name> ready" through the console
    // when Ice.PrintAdapterReady asks for it. Throws ConfigurationError when
    // the middleware's metrics hide the connections' replies from the
    // observer of the callers' connections.
    void activate(const Ice::ObjectAdapterPtr& adapter);

    // Reports the server ready and serves (the status line, memory release)
    // until the communicator has shut down. Once the close's bound has passed
    // since the shutdown began, closes the connections still open
    // forcefully. When the middleware does not complete a shutdown within
    // the last resort's bound, beyond that, ends the process with status 1,
    // saying so.
    void serveUntilShutdown();

    // Once the queue has cancelled what waited: what is left to say of the
    // refusals, and what the stop cost, as a warning when it cost console
    // lines, or greetings where a log is configured (Ice.UseSystemdJournal,
    // Ice.LogFile).
    void stopped();

private:
    // How long the middleware may take to complete a shutdown beyond the
    // close's bound (Ice.Override.CloseTimeout, shipped 2 s, see
    // ClosingBound), after which every connection is closed forcefully:
    // 10 s in all as shipped.
    static constexpr int stopMarginSeconds = 8;

    // Shared with everything that prints; lives as long as the program.
    const ConsolePtr _console;
    const std::string _program;
    const GreetingSettings _settings;
    const Ice::CommunicatorPtr _communicator;

    // Refusals says what the stats count.
    const IceUtil::Handle<Refusals> _refusals;
    const IceUtil::Handle<GreetingStats> _stats;

    // Shared with the communicator, whose observer it is; its thread runs
    // from prepare() until this goes.
    const CallerConnectionsPtr _connections;

    // Up before the server reports itself ready, down before the
    // communicator it reads goes.
    std::unique_ptr<MetricsServer> _metrics;
};

}

#endif
