// Benchmarks of the greeting service, each figure measured side by side with
// its baseline in the same run and repeated: medians with min and max, and
// the ratio to the baseline.
//
// usage: greeting_bench [--quick] [--out DIR] [--only NAME,...]
//        greeting_bench --callers ... (the benchmark's raw callers' processes, callers/ConcurrentCallers.h)
//        greeting_bench --ice-callers ... (callers on Ice's own library, callers/IceCallers.h)
// Prints the figures and writes DIR/summary.csv with the tables for the
// charts beside it. Exit status: 0, 1 when a benchmark failed, 2 for a
// wrong argument, 3 when a full run missed a goal (its figures are all
// written).

#include "Benchmarks.h"
#include "callers/ConcurrentCallers.h"
#include "callers/IceCallers.h"
#include "Cores.h"

#include <iostream>
#include <string>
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
    {"immediate", immediateGreeting},
    {"roundtrip", roundTripBySize},
    {"server_memory", serverMemory},
    {"queue", queueAtScale},
    {"dispatch", dispatchWhileWaiting},
    {"client_memory", clientMemory},
    {"concurrency", concurrency},
    {"full_greetings", fullGreetingsAtOnce},
    {"hostile", hostileLoad},
};

const int goalMissed = 3;

}

}

using namespace greeting;

int
main(int argc, char* argv[])
{
    if(argc > 1 && std::string(argv[1]) == "--callers")
    {
        return callersProcessMain(argc, argv);
    }
    if(argc > 1 && std::string(argv[1]) == "--ice-callers")
    {
        return iceCallersProcessMain(argc, argv);
    }
    Settings settings = fullRun;
    bool quick = false;
    std::string outDir = ".";
    std::string only;
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--quick")
        {
            settings = quickRun;
            quick = true;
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
        // The load that other work puts on the machine, with every run: the
        // figures are taken side by side for that reason.
        std::cout << "cores: " << std::thread::hardware_concurrency() << "; many callers: " << Cores::machine().text()
                  << std::endl;
        std::cout << "load average at the start: " << loadAverage() << std::endl;
        Report report(outDir);
        for(const auto& b : benchmarks)
        {
            if(only.empty() || only.find(std::string(",") + b.name + ",") != std::string::npos)
            {
                b.run(settings, report);
            }
        }
        std::cout << "load average at the end: " << loadAverage() << std::endl;
        if(report.missed().empty())
        {
            std::cout << "goals: every goal met" << std::endl;
            return 0;
        }
        std::cout << "goals missed:";
        for(const std::string& id : report.missed())
        {
            std::cout << " " << id;
        }
        std::cout << std::endl;
        // A quick run's counts are too small for its figures to be judged.
        if(quick)
        {
            std::cout << "goals: not judged in a quick run" << std::endl;
            return 0;
        }
        return goalMissed;
    }
    catch(const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
}
