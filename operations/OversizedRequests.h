#ifndef OVERSIZED_REQUESTS_H
#define OVERSIZED_REQUESTS_H

#include "GreetingStats.h"

#include <atomic>
#include <string>

namespace greeting
{

// Requests larger than Ice.MessageSizeMax, counted: the middleware closes
// their connection with Ice::MemoryLimitException, which the connection's
// observer is told (CallerObserver hands it here).
class OversizedRequests final
{
public:
    OversizedRequests();

    OversizedRequests(const OversizedRequests&) = delete;
    OversizedRequests& operator=(const OversizedRequests&) = delete;

    // Counts from now on, in stats, until stop().
    void start(const GreetingStatsPtr& stats);
    void stop();

    // A connection failed with the exception of that name.
    void connectionFailed(const std::string& exceptionName);

private:
    // Set by start(), read by the observers afterwards.
    GreetingStatsPtr _stats;
    std::atomic<bool> _counting;
};

}

#endif
