#include "ServerSettings.h"

#include "ConfigurationError.h"
#include "EndpointList.h"
#include "Payload.h"
#include "StartUp.h"
#include "WholeNumber.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace greeting
{

namespace
{

using Row = ServerSettings::Row;
using Unset = Row::Unset;

const char* const closeTimeout = "Ice.Override.CloseTimeout";

// How long the middleware may take to complete a shutdown beyond the close's
// bound, after which every connection has been closed forcefully and
// whatever waited has been answered: 10 s in all as shipped.
const IceUtil::Time stopMargin = IceUtil::Time::seconds(8);

// A greeting request as the client sends it (protocol and encoding 1.0), byte by byte.
constexpr long long greetingRequestSize =
    14       // message header: magic, versions, type, compression, size
    + 4      // request id
    + 1 + 5  // identity: name "hello"
    + 1      //           empty category
    + 1      // facet: none (an empty sequence)
    + 1 + 8  // operation "sayHello"
    + 1      // mode
    + 1      // context: empty
    + 6      // encapsulation header: size and encoding
    + 4      // delay
    + 5      // the payload's size: 255 and an int
    + static_cast<long long>(greetingPayloadSize);

// Every setting the server reads. Its own are held as an int (the seconds of
// a time span among them), 0 or below for no bound, or off. The middleware's
// take what the middleware takes: the ACM modes are its enumerations; a close
// bound of 0 or below is none at all, with which the middleware waits the
// endpoint's time-out for a caller that ignores the close.
const std::vector<Row> table = {
    {"Hello.Endpoints", false, Unset::Middleware, "", 0, 0, "",
     "endpoints; each -t a whole number of milliseconds from 1 to 2147483647, or infinite", false},
    {"Ice.MessageSizeMax", true, Unset::Refused, "", INT_MIN, INT_MAX, "KiB",
     "the default of 1024 KiB cannot carry a greeting", false},
    {"Ice.ACM.Server.Timeout", true, Unset::Middleware, "", 0, INT_MAX, "seconds", "", false},
    {"Ice.ACM.Server.Close", true, Unset::Middleware, "", 0, 4, "", "", false},
    {"Ice.ACM.Server.Heartbeat", true, Unset::Middleware, "", 0, 3, "", "", false},
    {closeTimeout, true, Unset::Default, "2000", 1, INT_MAX, "milliseconds", "", true},
    {"Ice.Warn.Dispatch", true, Unset::Default, "0", 0, INT_MAX, "", "", true},
    {"Greeting.MaxWaiting", true, Unset::Default, "100000", INT_MIN, INT_MAX, "", "", false},
    {"Greeting.MaxWaitingPerConnection", true, Unset::Default, "25000", INT_MIN, INT_MAX, "", "", false},
    {"Greeting.CancelWhenCallerGone", true, Unset::Default, "0", INT_MIN, INT_MAX, "", "", false},
    {"Greeting.CallerGoneAfter", true, Unset::Default, "0", INT_MIN, INT_MAX, "milliseconds", "", false},
    {"Greeting.MemoryRelease", true, Unset::Default, "2", INT_MIN, INT_MAX, "seconds", "", false},
    {"Greeting.AcceptCompressed", true, Unset::Default, "0", INT_MIN, INT_MAX, "", "", false},
    {"Greeting.MaxUnreadBytes", true, Unset::Default, "1048576", INT_MIN, INT_MAX, "bytes", "", false},
    {"Greeting.MaxUnreadBytesTotal", true, Unset::Default, "67108864", INT_MIN, INT_MAX, "bytes", "", false},
    {"Greeting.Origins", false, Unset::Off, "", 0, 0, "", "origins, separated by blanks", false},
    {"Greeting.Metrics", false, Unset::Off, "", 0, 0, "", "HOST:PORT", false},
};

std::string
lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

long long
bound(long long value)
{
    return value > 0 ? value : 0;
}

// Each -t of the endpoints: what the middleware takes, but for -1, which its
// parser would take for an option of its own.
void
checkStallBound(const std::string& endpoints)
{
    for(const auto& words : EndpointList::words(endpoints))
    {
        for(std::size_t i = 0; i < words.size(); ++i)
        {
            if(words[i] != "-t")
            {
                continue;
            }
            const std::string value = i + 1 < words.size() ? words[i + 1] : std::string();
            if(value == "infinite")
            {
                continue;
            }
            try
            {
                wholeNumberSetting("-t", value, 1, INT_MAX);
            }
            catch(const ConfigurationError&)
            {
                throw ConfigurationError("Hello.Endpoints=" + endpoints + ": -t " + value +
                                         " is not a time-out (a whole number of milliseconds from 1 to " +
                                         std::to_string(INT_MAX) + ", or infinite for none)");
            }
        }
    }
}

// The size limit applies only to what a program receives: a greeting request
// must fit (0 or below: no limit).
void
checkSizeLimit(long long kib)
{
    if(kib > 0 && kib * 1024 < greetingRequestSize)
    {
        throw ConfigurationError("Ice.MessageSizeMax=" + std::to_string(kib) +
                                 " KiB cannot carry a greeting request of " + std::to_string(greetingRequestSize) +
                                 " bytes");
    }
}

}

const std::vector<Row>&
ServerSettings::rows()
{
    return table;
}

void
ServerSettings::prepare(const Ice::PropertiesPtr& properties)
{
    for(const Row& row : table)
    {
        if(row.beforeStart && properties->getProperty(row.name).empty())
        {
            properties->setProperty(row.name, row.byDefault);
        }
    }
}

ServerSettings
ServerSettings::read(const Ice::PropertiesPtr& properties)
{
    ServerSettings s;
    std::map<std::string, std::string> texts;
    for(const Row& row : table)
    {
        std::string value = properties->getProperty(row.name);
        if(value.empty())
        {
            if(row.unset == Unset::Refused)
            {
                throw ConfigurationError(std::string(row.name) + " is not set: " + row.takes);
            }
            if(row.unset != Unset::Default)
            {
                continue;
            }
            // A layer that blanks a setting gets its default here too.
            value = row.byDefault;
        }
        if(row.number)
        {
            s.numbers[row.name] = wholeNumberSetting(row.name, value, row.min, row.max, row.unit);
        }
        else
        {
            texts[row.name] = value;
        }
    }
    checkSizeLimit(s.numbers.at("Ice.MessageSizeMax"));
    s.endpoints = texts["Hello.Endpoints"];
    checkStallBound(s.endpoints);

    s.queue.maxWaiting = static_cast<std::size_t>(bound(s.numbers.at("Greeting.MaxWaiting")));
    s.queue.maxWaitingPerConnection = static_cast<std::size_t>(bound(s.numbers.at("Greeting.MaxWaitingPerConnection")));
    s.queue.cancelWhenCallerGone = s.numbers.at("Greeting.CancelWhenCallerGone") > 0;
    s.stop.closeBound = IceUtil::Time::milliSeconds(s.numbers.at(closeTimeout));
    s.stop.lastResort = s.stop.closeBound + stopMargin;
    s.maxUnreadBytes = bound(s.numbers.at("Greeting.MaxUnreadBytes"));
    s.maxUnreadBytesTotal = bound(s.numbers.at("Greeting.MaxUnreadBytesTotal"));
    s.memoryRelease = static_cast<int>(bound(s.numbers.at("Greeting.MemoryRelease")));
    s.callerGoneAfter = static_cast<int>(bound(s.numbers.at("Greeting.CallerGoneAfter")));
    s.acceptCompressed = s.numbers.at("Greeting.AcceptCompressed") > 0;
    s.origins = properties->getPropertyAsList("Greeting.Origins");
    s.metrics = texts["Greeting.Metrics"];

    std::vector<std::string> names;
    for(const Row& row : table)
    {
        names.push_back(row.name);
    }
    s.warnings = unknownSettingWarnings(properties, "Greeting.", names);
    for(const std::string& origin : s.origins)
    {
        const std::string why = unmatchableOrigin(origin);
        if(!why.empty())
        {
            s.warnings.push_back("Greeting.Origins entry " + origin + " can never match (" + why +
                                 "): a browser sends its page's origin as scheme://host[:port], such as "
                                 "http://127.0.0.1:8080");
        }
    }
    return s;
}

std::string
ServerSettings::unmatchableOrigin(const std::string& entry)
{
    // A browser sends scheme://host, with :port unless it is the scheme's
    // default, or "null" for a page that has no origin of its own.
    if(entry.find('*') != std::string::npos)
    {
        return "* is no pattern here: entries are compared whole";
    }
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
    if(colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    {
        host = authority.substr(0, colon);
        const std::string port = authority.substr(colon + 1);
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

}
