/*
 * Reads the Greeting.* settings into one struct and checks what their text says. read() fetches
 * each number through setting(), which takes the default from known or has wholeNumber() parse the
 * text; bound() then turns what is below zero into 0. unknown() holds the names found in the
 * configuration against known and texts, so a new setting must be entered in one of them. The
 * endpoint methods build on each other: portsOf() on addressesOf(), and that on endpointWords().
 */
#include "GreetingSettings.h"

#include "ConfigurationError.h"
#include "WholeNumber.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

namespace greeting
{

namespace
{

const char* const prefix = "Greeting.";

// Every setting with the value it takes when unset.
const struct
{
    const char* name;
    long long byDefault;
} known[] = {
    {"Greeting.MaxWaiting", 100000},
    {"Greeting.MaxWaitingPerConnection", 25000},
    {"Greeting.MemoryRelease", 2},
    {"Greeting.AcceptCompressed", 0},
    {"Greeting.CancelWhenCallerGone", 0},
    {"Greeting.MaxUnreadBytes", 1048576},
};

// The settings that are no number: a list of origins, the metrics page's address.
const char* const texts[] = {"Greeting.Origins", "Greeting.Metrics"};

long long
setting(const Ice::PropertiesPtr& properties, const std::string& name)
{
    // name must stand in known: entry is used unchecked when the property is unset, and a name
    // missing there would read beyond the table.
    const auto entry = std::find_if(std::begin(known), std::end(known),
                                    [&](const auto& k) { return name == k.name; });
    const std::string value = properties->getProperty(name);
    // A setting written with an empty value takes its default too, since getProperty returns an
    // empty string in both cases.
    if(value.empty())
    {
        return entry->byDefault;
    }
    // Each is held as an int (the seconds of a time span among them).
    return GreetingSettings::wholeNumber(name, value, INT_MIN, INT_MAX);
}

std::string
lowerCase(std::string text)
{
    // tolower is undefined for a negative char, which a byte above 127 can be; hence the way
    // through unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::size_t
bound(long long value)
{
    // Without the test, -1 would be cast to the largest std::size_t, a huge bound in place of
    // none.
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

}

long long
GreetingSettings::wholeNumber(const std::string& name, const std::string& value, long long min, long long max,
                              const std::string& unit)
{
    int number = 0;
    const WholeNumberText reading = parseWholeNumber(value, number);
    if(reading == WholeNumberText::NotWhole)
    {
        throw ConfigurationError(name + "=" + value + " is not a whole number" + (unit.empty() ? "" : " of " + unit));
    }
    // For setting(), whose range is all of int, only the parser's OutOfRange can lead here; the
    // comparisons serve callers with a narrower range, where 70000 against a max of 65535 is
    // refused.
    if(reading == WholeNumberText::OutOfRange || number > max || number < min)
    {
        throw ConfigurationError(name + "=" + value + " is out of range (" + std::to_string(min) + " to " +
                                 std::to_string(max) + ")");
    }
    return number;
}

GreetingSettings
GreetingSettings::read(const Ice::PropertiesPtr& properties)
{
    GreetingSettings s;
    s.maxWaiting = bound(setting(properties, "Greeting.MaxWaiting"));
    s.maxWaitingPerConnection = bound(setting(properties, "Greeting.MaxWaitingPerConnection"));
    // The cast back to int loses nothing, as setting() returns at most INT_MAX.
    s.memoryRelease = static_cast<int>(bound(setting(properties, "Greeting.MemoryRelease")));
    s.acceptCompressed = setting(properties, "Greeting.AcceptCompressed") > 0;
    s.cancelWhenCallerGone = setting(properties, "Greeting.CancelWhenCallerGone") > 0;
    s.maxUnreadBytes = static_cast<std::int64_t>(bound(setting(properties, "Greeting.MaxUnreadBytes")));
    s.origins = properties->getPropertyAsList("Greeting.Origins");
    s.metrics = properties->getProperty("Greeting.Metrics");
    return s;
}

std::vector<std::string>
GreetingSettings::unknown(const Ice::PropertiesPtr& properties)
{
    std::vector<std::string> names;
    for(const auto& p : properties->getPropertiesForPrefix(prefix))
    {
        // Names are compared whole and with their case, so Greeting.maxWaiting is reported
        // although Greeting.MaxWaiting is known.
        if(std::none_of(std::begin(known), std::end(known), [&](const auto& k) { return p.first == k.name; }) &&
           std::none_of(std::begin(texts), std::end(texts), [&](const char* l) { return p.first == l; }))
        {
            names.push_back(p.first);
        }
    }
    return names;
}

std::string
GreetingSettings::unmatchableOrigin(const std::string& entry)
{
    // A browser sends scheme://host, with :port unless it is the scheme's
    // default, or "null" for a page that has no origin of its own.
    if(entry.find('*') != std::string::npos)
    {
        return "* is no pattern here: entries are compared whole";
    }
    // Asked before the scheme is looked for, since null has none and would be turned down there.
    if(lowerCase(entry) == "null")
    {
        return std::string();
    }
    const std::string::size_type schemeEnd = entry.find("://");
    if(schemeEnd == std::string::npos || schemeEnd == 0)
    {
        return "it names no scheme";
    }
    const std::string scheme = lowerCase(entry.substr(0, schemeEnd));
    const std::string authority = entry.substr(schemeEnd + 3);
    // A lone slash at the end is enough to count as a path, because the entry is compared whole.
    if(authority.find_first_of("/?#") != std::string::npos)
    {
        return "it has a path";
    }
    if(authority.find('@') != std::string::npos)
    {
        return "it has a user name";
    }
    std::string host = authority;
    const std::string::size_type colon = authority.rfind(':');
    const std::string::size_type bracket = authority.rfind(']');
    // The last colon starts a port only when it stands after the closing bracket of an IPv6 host.
    // In [::1]:8080 the colon is at 5 and the bracket at 4, so the port is 8080; in [::1] the last
    // colon is at 2, inside the brackets, and the host is left whole.
    if(colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    {
        host = authority.substr(0, colon);
        const std::string port = authority.substr(colon + 1);
        // The order matters: the tests for emptiness, length and digits come before std::stol,
        // which therefore gets one to five digits and cannot throw. 65536 passes those tests and
        // is stopped by the last; 0 and 080 fail for their leading zero.
        if(port.empty() || port.size() > 5 || port[0] == '0' || port.find_first_not_of("0123456789") != std::string::npos ||
           std::stol(port) > 65535)
        {
            return "its port is written as no browser writes one";
        }
        if((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
        {
            return "it writes out the scheme's default port, which a browser leaves out";
        }
    }
    if(host.empty())
    {
        return "it names no host";
    }
    return std::string();
}

std::vector<std::vector<std::string>>
GreetingSettings::endpointWords(const std::string& endpoints)
{
    // Endpoints are separated by colons outside quotes (an IPv6 host is quoted).
    std::vector<std::vector<std::string>> result;
    std::string endpoint;
    bool quoted = false;
    for(const char c : endpoints + ":")
    {
        // The quote itself stays in the endpoint's text, and addressesOf() strips it from the
        // host. So tcp -h "::1" -p 4061:ssl -p 4062 splits only at the colon before ssl, and gives
        // two endpoints of five and three words.
        quoted = c == '"' ? !quoted : quoted;
        if(c != ':' || quoted)
        {
            endpoint += c;
            continue;
        }
        std::istringstream in(endpoint);
        std::vector<std::string> words;
        std::string word;
        while(in >> word)
        {
            words.push_back(word);
        }
        result.push_back(words);
        endpoint.clear();
    }
    return result;
}

std::vector<GreetingSettings::EndpointAddress>
GreetingSettings::addressesOf(const std::string& endpoints)
{
    std::vector<EndpointAddress> addresses;
    for(const auto& words : endpointWords(endpoints))
    {
        EndpointAddress address = {std::string(), -1};
        for(std::size_t i = 0; i + 1 < words.size(); ++i)
        {
            const std::string& word = words[i + 1];
            if(words[i] == "-p")
            {
                address.port = std::atoi(word.c_str());
                ++i;
            }
            else if(words[i] == "-h")
            {
                // A lone quote is both front and back of its word; the size test keeps it as it
                // is, where stripping would make it an empty host.
                address.host = word.size() > 1 && word.front() == '"' && word.back() == '"'
                                   ? word.substr(1, word.size() - 2)
                                   : word;
                ++i;
            }
        }
        // -1 is the mark of an endpoint without -p; a port of 0 is kept.
        if(address.port >= 0)
        {
            addresses.push_back(address);
        }
    }
    return addresses;
}

std::set<int>
GreetingSettings::portsOf(const std::string& endpoints)
{
    // A set, so that two endpoints on one port, such as tcp and udp, name it once.
    std::set<int> ports;
    for(const EndpointAddress& address : addressesOf(endpoints))
    {
        ports.insert(address.port);
    }
    return ports;
}

}
