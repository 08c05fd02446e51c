/*
 * Turns a connection's exception name into one count of Reason::Oversized, as long as start() has
 * run and stop() has not.
 */
#include "OversizedRequests.h"

namespace greeting
{

OversizedRequests::OversizedRequests() :
    _counting(false)
{
}

void
OversizedRequests::start(const GreetingStatsPtr& stats)
{
    // Stored before the flag is set, so an observer that sees _counting true finds _stats filled.
    _stats = stats;
    _counting = true;
}

void
OversizedRequests::stop()
{
    _counting = false;
}

void
OversizedRequests::connectionFailed(const std::string& exceptionName)
{
    if(_counting && exceptionName == "::Ice::MemoryLimitException")
    {
        _stats->refused(Reason::Oversized);
    }
}

}
