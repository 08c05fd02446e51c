#include "MiddlewareSettings.h"

#include "ClosingBound.h"
#include "ConfigurationError.h"
#include "GreetingSettings.h"

#include <climits>
#include <vector>

namespace greeting
{

namespace
{

const char* const closeTimeoutName = ClosingBound::setting;

// The server's idle close and heartbeats, and the values each takes: the
// middleware's enumerations for the two modes.
const struct
{
    const char* name;
    long long min;
    long long max;
    const char* unit;
} acm[] = {
    {"Ice.ACM.Server.Timeout", 0, INT_MAX, "seconds"},
    {"Ice.ACM.Server.Close", 0, 4, ""},
    {"Ice.ACM.Server.Heartbeat", 0, 3, ""},
};

void
checkStallBound(const std::string& endpoints)
{
    for(const auto& words : GreetingSettings::endpointWords(endpoints))
    {
        for(std::size_t i = 0; i < words.size(); ++i)
        {
            if(words[i] != "-t")
            {
                continue;
            }
            const std::string value = i + 1 < words.size() ? words[i + 1] : std::string();
            const std::string takes = "Hello.Endpoints=" + endpoints + ": -t " + value +
                                      " is not a time-out (a whole number of milliseconds from 1 to " +
                                      std::to_string(INT_MAX) + ", or infinite for none)";
            if(value == "infinite")
            {
                continue;
            }
            try
            {
                GreetingSettings::wholeNumber("-t", value, 1, INT_MAX);
            }
            catch(const ConfigurationError&)
            {
                throw ConfigurationError(takes);
            }
        }
    }
}

}

void
MiddlewareSettings::check(const Ice::PropertiesPtr& properties)
{
    // A bound of 0 or below is none at all: the middleware then waits the
    // endpoint's time-out for a caller that ignores the close. (A layer that
    // blanks the line leaves the middleware without a bound; the server's
    // own, closeTimeout(), still holds.)
    const std::string closeTimeout = properties->getProperty(closeTimeoutName);
    if(!closeTimeout.empty())
    {
        GreetingSettings::wholeNumber(closeTimeoutName, closeTimeout, 1, INT_MAX, "milliseconds");
    }
    for(const auto& setting : acm)
    {
        const std::string value = properties->getProperty(setting.name);
        if(!value.empty())
        {
            GreetingSettings::wholeNumber(setting.name, value, setting.min, setting.max, setting.unit);
        }
    }
    checkStallBound(properties->getProperty("Hello.Endpoints"));
}

int
MiddlewareSettings::closeTimeout(const Ice::PropertiesPtr& properties)
{
    return properties->getPropertyAsIntWithDefault(closeTimeoutName, ClosingBound::defaultMilliseconds);
}

}
