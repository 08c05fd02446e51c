// The immediate greeting of 60,000,000 bytes through the real programs,
// against its floor measured in the same rounds: a raw loopback TCP round
// trip of the same bytes plus the one copy of the payload into the request
// that the middleware makes. Beside it the gRPC peer's greeting in both its
// forms (synchronous and callback), its caller and server programs timed the
// same way, the goal held against the faster, where the peer was built. The
// server runs on the servers' cores, its callers on the callers' (Cores.h).

#include "Benchmarks.h"
#include "Cores.h"
#include "peer/GrpcPeer.h"
#include "floors/RawRoundTrip.h"
#include "support/Programs.h"

#include <algorithm>
#include <iostream>
#include <memory>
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
    const Cores& cores = Cores::machine();
    const OnCores onCallers(cores.callers());
    std::unique_ptr<ServerProgram> server;
    std::vector<std::unique_ptr<GrpcServer>> grpc;
    const GrpcForm forms[] = {GrpcForm::sync, GrpcForm::callback};
    {
        const OnCores onServers(cores.servers());
        server = std::make_unique<ServerProgram>();
        if(grpcPeerBuilt())
        {
            for(GrpcForm form : forms)
            {
                grpc.push_back(std::make_unique<GrpcServer>(form));
            }
        }
    }
    if(grpc.empty())
    {
        std::cout << "immediate: gRPC C++ was not found when this build was configured, no figure of the peer"
                  << std::endl;
    }
    server->waitUntilReady();
    clientSession(*server, 1); // warm up both programs' allocators and the page cache
    for(const auto& peer : grpc)
    {
        peer->session(1);
    }

    // The peer's figures by form, and the faster of the two in each round.
    std::vector<double> service, raw, copy, floor, best;
    std::vector<std::vector<double>> peer(grpc.size());
    for(int round = 0; round < s.rounds; ++round)
    {
        const double none = clientSession(*server, 0);
        const double greetings = clientSession(*server, s.sessionGreetings);
        service.push_back((greetings - none) / s.sessionGreetings);
        raw.push_back(stats(rawRoundTrips(greetingPayloadSize, s.sessionGreetings, true)).median);
        copy.push_back(stats(payloadCopies(greetingPayloadSize, s.sessionGreetings)).median);
        floor.push_back(raw.back() + copy.back());
        for(std::size_t p = 0; p < grpc.size(); ++p)
        {
            const double peerNone = grpc[p]->session(0);
            peer[p].push_back((grpc[p]->session(s.sessionGreetings) - peerNone) / s.sessionGreetings);
        }
        if(!grpc.empty())
        {
            best.push_back(std::min(peer[0].back(), peer[1].back()));
        }
    }
    server->stop();
    report.add(paired("immediate.full_payload", "immediate greeting of 60,000,000 bytes, client and server programs",
                      "ms", service, "raw TCP round trip plus one copy of the payload", floor,
                      ratioAtMost(1.15, "within 15 % of the bytes' transfer and their one copy")));
    report.add(paired("immediate.vs_raw", "the same greeting against the raw round trip alone", "ms", service,
                      "raw TCP round trip", raw));
    report.add(alone("immediate.copy",
                     "one copy of 60,000,000 bytes from a fresh zero block into a resident buffer, as the client "
                     "copies its payload into the request",
                     "ms", stats(copy)));
    for(std::size_t p = 0; p < grpc.size(); ++p)
    {
        grpc[p]->stop();
        const std::string form = formName(forms[p]);
        report.add(paired("immediate.grpc_" + form + "_full_payload",
                          "immediate greeting of 60,000,000 bytes, gRPC C++ peer's " + form + " API (tcmalloc)", "ms",
                          peer[p], "the greeting's client and server", service));
    }
    if(!grpc.empty())
    {
        report.add(paired("immediate.grpc_full_payload",
                          "immediate greeting of 60,000,000 bytes, the faster of the gRPC C++ peer's two APIs in "
                          "each round (tcmalloc)",
                          "ms", best, "the greeting's client and server", service,
                          ratioAtLeast(1.5, "the greeting at least 1.5 times as fast as the peer's")));
    }
}

}
