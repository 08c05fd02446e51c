// The real client's memory per outstanding delayed greeting.

#include "Benchmarks.h"
#include "support/Programs.h"

#include <algorithm>
#include <stdexcept>

namespace greeting
{

// Takes the growth of the client's resident memory from before to after it sends
// s.clientOutstanding delayed greetings, and divides it by their number. Each round starts a fresh
// server and client, so that no round inherits the heap of the one before.
void
clientMemory(const Settings& s, Report& report)
{
    std::vector<double> perCall;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        ServerProgram server;
        server.waitUntilReady();
        ClientProgram client(Layers().port(server.port()));
        // One immediate greeting first, so that the baseline holds what any
        // greeting leaves behind in the allocator.
        client.write("i\n");
        // Two prompts: the one at the start and the one that follows the "i" command.
        if(!client.waitForOut("==> ", std::chrono::seconds(60), 2))
        {
            throw std::runtime_error("client did not start: " + client.err());
        }
        const long before = client.residentKiB();
        std::string input;
        for(int i = 0; i < s.clientOutstanding; ++i)
        {
            input += "d\n";
        }
        client.write(input);
        if(!client.waitForOut("==> ", std::chrono::seconds(60), 2 + s.clientOutstanding))
        {
            throw std::runtime_error("client did not send: " + client.err());
        }
        const long after = client.residentKiB();
        // From KiB to MiB, then per greeting: a growth of 20480 KiB over 10 greetings gives 20480
        // / 1024 / 10 = 2 MiB each.
        perCall.push_back(static_cast<double>(after - before) / 1024 / s.clientOutstanding);
        server.stop();
        client.stop();
    }
    report.add(alone("client_memory.per_outstanding_greeting",
                     "client memory per outstanding delayed greeting (" + std::to_string(s.clientOutstanding) +
                         " outstanding)",
                     "MiB", stats(perCall)));
}

}
