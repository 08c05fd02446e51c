// Benchmarks of the greeting service, each figure measured side by side with
// its baseline in the same run and repeated: medians with min and max, and
// the ratio to the baseline.
//
// usage: greeting_bench [--quick] [--out DIR] [--only NAME,...]
// Prints the figures and writes DIR/summary.csv with the tables for the
// charts beside it.

#include "Benchmarks.h"

#include <iostream>
#include <thread>

namespace greeting
{

namespace
{

// In the order they run; a figure's id starts with its benchmark's name.
const struct
{
    const char* name;
    void (*run)(const Settings&, Report&);
} benchmarks[] = {
    // First, while the process is fresh: run after the others, the load of
    // unread replies sometimes never reached its server (not yet understood;
    // run alone or first, it always does).
    {"hostile", hostileLoad},
    {"immediate", immediateGreeting},
    {"roundtrip", roundTripBySize},
    {"server_memory", serverMemory},
    {"queue", queueAtScale},
    {"dispatch", dispatchWhileWaiting},
    {"client_memory", clientMemory},
    {"concurrency", concurrency},
};

}

}

using namespace greeting;

int
main(int argc, char* argv[])
{
    Settings settings = fullRun;
    std::string outDir = ".";
    std::string only;
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--quick")
        {
            settings = quickRun;
        }
        else if(arg == "--out" && i + 1 < argc)
        {
            outDir = argv[++i];
        }
        else if(arg == "--only" && i + 1 < argc)
        {
            only = std::string(",") + argv[++i] + ",";
        }
        else
        {
            std::cerr << "usage: " << argv[0] << " [--quick] [--out DIR] [--only NAME,...]" << std::endl;
            return 2;
        }
    }

    try
    {
        std::cout << "cores: " << std::thread::hardware_concurrency() << std::endl;
        Report report(outDir);
        for(const auto& b : benchmarks)
        {
            if(only.empty() || only.find(std::string(",") + b.name + ",") != std::string::npos)
            {
                b.run(settings, report);
            }
        }
    }
    catch(const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
    return 0;
}
