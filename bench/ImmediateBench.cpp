// The immediate greeting of 60,000,000 bytes through the real programs,
// against a raw loopback TCP round trip of the same bytes.

#include "Benchmarks.h"
#include "RawRoundTrip.h"
#include "support/Programs.h"

#include <stdexcept>

namespace greeting
{

namespace
{

// Runs a piped client session of count "i" commands and returns its wall time.
double
clientSession(const ServerProgram& server, int count)
{
    std::string input;
    for(int i = 0; i < count; ++i)
    {
        input += "i\n";
    }
    input += "x\n";

    const Clock::time_point begin = Clock::now();
    ClientProgram client(Layers().port(server.port()));
    if(client.runWith(input, std::chrono::seconds(600)) != 0)
    {
        throw std::runtime_error("client session failed: " + client.err());
    }
    return millisecondsSince(begin);
}

}

void
immediateGreeting(const Settings& s, Report& report)
{
    ServerProgram server;
    server.waitUntilReady();
    clientSession(server, 1); // warm up both programs' allocators and the page cache

    std::vector<double> service, raw;
    for(int round = 0; round < s.rounds; ++round)
    {
        const double none = clientSession(server, 0);
        const double greetings = clientSession(server, s.sessionGreetings);
        service.push_back((greetings - none) / s.sessionGreetings);
        raw.push_back(stats(rawRoundTrips(greetingPayloadSize, s.sessionGreetings)).median);
    }
    server.stop();
    report.add(paired("immediate.full_payload", "immediate greeting of 60,000,000 bytes, client and server programs",
                      "ms", service, "raw TCP round trip", raw, ratioAtMost(1.5)));
}

}
