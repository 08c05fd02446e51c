#ifndef GREETING_SETTINGS_H
#define GREETING_SETTINGS_H

#include <Ice/Properties.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace greeting
{

// The server's own settings, Greeting.* in its configuration. Every one but
// the list of origins and the metrics page's address is a whole number, and
// for every one 0 or below means no bound, or off.
//
// read() throws ConfigurationError for a value that is not a whole number,
// or one beyond what the server can hold, naming the setting, the value and
// the range.
struct GreetingSettings
{
    // Delayed greetings that may wait at once, from all callers (0: no bound).
    std::size_t maxWaiting;

    // Of those, how many may come from one connection (0: no bound).
    std::size_t maxWaitingPerConnection;

    // Seconds between releases of the memory that the allocator keeps free (0: off).
    int memoryRelease;

    // Whether a delayed greeting is cancelled as its caller's connection
    // closes (off: it waits its delay and is answered into the closed
    // connection, as every greeting is).
    bool cancelWhenCallerGone;

    // Bytes of replies that one connection's caller may leave unread before
    // the server closes the connection (0: no bound).
    std::int64_t maxUnreadBytes;

    // Whether requests that the caller compressed are decompressed (off: the
    // connection that sends one is closed).
    bool acceptCompressed;

    // The origins of the browsers' pages that may call (Greeting.Origins, a
    // list separated by blanks; the one setting that is no number).
    std::vector<std::string> origins;

    // Where the metrics page listens, HOST:PORT (Greeting.Metrics; empty: no page).
    std::string metrics;

    static GreetingSettings read(const Ice::PropertiesPtr& properties);

    // The whole number that value writes (read as both programs read their
    // numbers, parseWholeNumber), from min to max, both within an int; throws
    // ConfigurationError naming the setting, the value and what it takes
    // (unit, such as "milliseconds", in the line when given).
    static long long wholeNumber(const std::string& name, const std::string& value, long long min, long long max,
                                 const std::string& unit = std::string());

    // The Greeting.* settings that are none of the above, misspelt ones.
    static std::vector<std::string> unknown(const Ice::PropertiesPtr& properties);

    // Why an entry of Greeting.Origins can never equal the Origin that a
    // browser sends (a pattern such as *, a path, a default port written
    // out...), or an empty string for an entry that can. Entries are
    // compared whole, so such an entry admits no page.
    static std::string unmatchableOrigin(const std::string& entry);

    // One endpoint's address as an adapter's endpoints name it: the host of
    // -h (empty when there is none, which listens on every interface, as
    // does *) and the port of -p.
    struct EndpointAddress
    {
        std::string host;
        int port;
    };

    // The words of each endpoint of an adapter's endpoint list, in their
    // order (colons outside quotes separate the endpoints).
    static std::vector<std::vector<std::string>> endpointWords(const std::string& endpoints);

    // The addresses that an adapter's endpoints (Hello.Endpoints) name, in
    // their order; an endpoint without -p is left out.
    static std::vector<EndpointAddress> addressesOf(const std::string& endpoints);

    // The ports that an adapter's endpoints (Hello.Endpoints) name with -p,
    // which the metrics page cannot share.
    static std::set<int> portsOf(const std::string& endpoints);
};

}

#endif
