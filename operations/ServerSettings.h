#ifndef SERVER_SETTINGS_H
#define SERVER_SETTINGS_H

#include "ShutdownWatch.h"
#include "WorkQueue.h"

#include <Ice/Properties.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace greeting
{

// The server's settings: its own (Greeting.*) and the middleware's that its
// promises rest on (the size limit, the close's bound, the idle close and
// heartbeats, the endpoints' stall bound), read, checked and defaulted here
// alone, from one table of rows (rows()). The core takes its limits whole
// (queue), the stop its bounds (stop).
//
// The middleware only warns about a value it cannot read and goes on without
// it (with no close bound, a caller that ignores the close holds a stop for
// the endpoint's 10 s; with the size limit's fallback of 1 MiB every greeting
// fails), so the server refuses to start instead. What each setting does is
// said in server/README.md, whose table of the settings agrees with rows()
// (a test compares them).
struct ServerSettings
{
    // One setting: its name, what holds when no file sets it, what it takes.
    struct Row
    {
        enum class Unset
        {
            Default,    // byDefault
            Middleware, // the middleware's own (the server sets nothing)
            Off,        // nothing: the feature is off
            Refused     // the server does not start
        };
        const char* name;
        // A whole number from min to max (in unit, when given), or a text
        // (takes says what; for a setting refused when unset, why).
        bool number;
        Unset unset;
        const char* byDefault;
        long long min;
        long long max;
        const char* unit;
        const char* takes;
        // The middleware reads it itself as the communicator is made: its
        // default is set on the properties before that (prepare).
        bool beforeStart;
    };
    static const std::vector<Row>& rows();

    // Before the communicator is made from properties: the defaults that the
    // middleware must see itself (the close's bound).
    static void prepare(const Ice::PropertiesPtr& properties);

    // Every setting of the table, read and checked; throws ConfigurationError
    // for a value the server cannot run with, naming the setting, the value
    // and what it takes.
    static ServerSettings read(const Ice::PropertiesPtr& properties);

    // Why an entry of Greeting.Origins can never equal the Origin that a
    // browser sends (a pattern such as *, a path, a default port written
    // out...), or an empty string for an entry that can. Entries are
    // compared whole, so such an entry admits no page.
    static std::string unmatchableOrigin(const std::string& entry);

    // The work queue's bounds (Greeting.MaxWaiting,
    // Greeting.MaxWaitingPerConnection, Greeting.CancelWhenCallerGone).
    QueueLimits queue;

    // The stop's bounds: Ice.Override.CloseTimeout, and the last resort a
    // fixed margin beyond it.
    StopBounds stop;

    // Bytes of memory that the replies one connection's caller leaves unread
    // may hold before the server closes the connection, and that those of
    // all connections together may hold before it closes the connections
    // that hold the most (0: no bound).
    std::int64_t maxUnreadBytes;
    std::int64_t maxUnreadBytesTotal;

    // Seconds between releases of the memory that the allocator keeps free (0: off).
    int memoryRelease;

    // Milliseconds that what the server sent a caller may stay
    // unacknowledged before the caller is taken for gone and its connection
    // closed (0: never; VanishedCallers).
    int callerGoneAfter;

    // Whether requests that the caller compressed are decompressed.
    bool acceptCompressed;

    // The origins of the browsers' pages that may call (Greeting.Origins).
    std::vector<std::string> origins;

    // Where the metrics page listens, HOST:PORT (Greeting.Metrics; empty: no page).
    std::string metrics;

    // The adapter's endpoints (Hello.Endpoints), which the page must not share.
    std::string endpoints;

    // Every whole-number setting that has a value, as read (0 or below: no
    // bound, or off), by name: what the refusal lines name.
    std::map<std::string, std::int64_t> numbers;

    // What to warn of: a Greeting.* setting of no row (a misspelt one), an
    // origin that no browser sends. In the server's words, without prefix.
    std::vector<std::string> warnings;
};

}

#endif
