/*
 * Counts as Reason::Handshake, between start() and stop(), the secure connections that end in one
 * of two exceptions before they are established.
 */
#include "FailedHandshakes.h"

namespace greeting
{

FailedHandshakes::FailedHandshakes() :
    _counting(false)
{
}

void
FailedHandshakes::start(const GreetingStatsPtr& stats)
{
    _stats = stats;
    // Set after _stats, so that an observer that reads true finds the counts in place.
    _counting = true;
}

void
FailedHandshakes::stop()
{
    _counting = false;
}

void
FailedHandshakes::connectionFailed(const std::string& exceptionName, bool secure, bool established)
{
    if(_counting && secure && !established &&
       (exceptionName == "::Ice::SecurityException" || exceptionName == "::Ice::ProtocolException"))
    {
        _stats->refused(Reason::Handshake);
    }
}

}
