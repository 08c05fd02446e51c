#ifndef METRICS_SERVER_H
#define METRICS_SERVER_H

#include "GreetingStats.h"
#include "ScrapeSlots.h"

#include <Ice/Communicator.h>
#include <Ice/Properties.h>

#include <string>

struct MHD_Daemon;

namespace greeting
{

// The server's figures over HTTP, for Prometheus: GET /metrics, on the
// address of Greeting.Metrics (HOST:PORT; unset, nothing listens), on a
// thread of its own for the lifetime of the object. The greetings' outcomes
// and times, and the refused requests, come from the server's own counts,
// the same that its warnings say; dispatches and connections from the
// middleware's metrics (its Metrics facet, view "Greeting").
//
// The page shows figures only and takes no input beyond its path; it has no
// access control of its own, so it should listen where only the scraper
// reaches it (loopback, as the shipped examples do).
class MetricsServer final
{
public:
    // Throws ConfigurationError when Greeting.Metrics is not HOST:PORT, and
    // std::runtime_error when it cannot listen there.
    MetricsServer(const std::string& address, const GreetingStatsPtr& stats, const Ice::CommunicatorPtr& communicator);
    ~MetricsServer();

    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Before the communicator is made: when Greeting.Metrics is set, turns
    // the middleware's metrics on (its admin facets, local only unless
    // Ice.Admin.Endpoints says otherwise) with the view this page reads.
    static void configure(const Ice::PropertiesPtr& properties);

    // The page.
    std::string render() const;

    // The port the page listens on.
    int port() const { return _port; }

    // Whether it listens on a loopback address, where only this host reaches it.
    bool loopback() const { return _loopback; }

    // Whether a listener on host (a name or an address; empty or * for
    // every interface) and port would need the page's own socket.
    bool holds(const std::string& host, int port) const;

private:
    const GreetingStatsPtr _stats;
    const Ice::CommunicatorPtr _communicator;
    // The page's connections, kept and read on the daemon's thread alone.
    ScrapeSlots _slots;
    MHD_Daemon* _daemon;
    int _port;
    bool _loopback;
    // The address it listens on, in numbers (empty when unknown), and
    // whether that address is every interface's.
    std::string _address;
    bool _everyInterface;
};

}

#endif
