#include "GreetingSettings.h"

#include "ConfigurationError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
};

// The settings that are no number: a list of origins, the metrics page's address.
const char* const texts[] = {"Greeting.Origins", "Greeting.Metrics"};

long long
wholeNumber(const Ice::PropertiesPtr& properties, const std::string& name)
{
    const auto setting = std::find_if(std::begin(known), std::end(known),
                                      [&](const auto& k) { return name == k.name; });
    const std::string value = properties->getProperty(name);
    if(value.empty())
    {
        return setting->byDefault;
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if(end == value.c_str() || *end != '\0' || errno == ERANGE || number > INT_MAX || number < INT_MIN)
    {
        throw ConfigurationError(name + "=" + value + " is not a whole number");
    }
    return number;
}

std::size_t
bound(long long value)
{
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

}

GreetingSettings
GreetingSettings::read(const Ice::PropertiesPtr& properties)
{
    GreetingSettings s;
    s.maxWaiting = bound(wholeNumber(properties, "Greeting.MaxWaiting"));
    s.maxWaitingPerConnection = bound(wholeNumber(properties, "Greeting.MaxWaitingPerConnection"));
    s.memoryRelease = static_cast<int>(bound(wholeNumber(properties, "Greeting.MemoryRelease")));
    s.acceptCompressed = wholeNumber(properties, "Greeting.AcceptCompressed") > 0;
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
        if(std::none_of(std::begin(known), std::end(known), [&](const auto& k) { return p.first == k.name; }) &&
           std::none_of(std::begin(texts), std::end(texts), [&](const char* l) { return p.first == l; }))
        {
            names.push_back(p.first);
        }
    }
    return names;
}

}
