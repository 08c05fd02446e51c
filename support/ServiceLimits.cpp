/*
 * Reads the address space limit from the systemd unit's text, and starts a server under a given
 * limit. The child gets the limit by inheritance: this process lowers its own, starts the child
 * and puts the saved limit back, also when the start throws.
 */
#include "ServiceLimits.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace greeting
{

rlim_t
unitAddressSpace()
{
    const std::string path = SOURCE_DIR "/deploy/systemd/greeting-service.service.in";
    std::ifstream unit(path.c_str());
    std::string line;
    while(std::getline(unit, line))
    {
        if(line.compare(0, 8, "LimitAS=") == 0)
        {
            std::size_t digits = 0;
            // digits receives where the number ended, which is where the suffix begins:
            // "LimitAS=512M" gives 512 and "M", so 512 << 20 = 536870912 bytes.
            const rlim_t value = std::stoull(line.substr(8), &digits);
            const std::string unitOf = line.substr(8 + digits);
            if(unitOf == "M")
            {
                return value << 20;
            }
            if(unitOf == "G")
            {
                return value << 30;
            }
            break;
        }
    }
    throw std::runtime_error("no LimitAS in MiB or GiB in " + path);
}

std::unique_ptr<ServerProgram>
serverWithAddressSpace(const Layers& layers, rlim_t limit)
{
    rlimit saved = {};
    getrlimit(RLIMIT_AS, &saved);
    rlimit capped = saved;
    // Only the soft limit moves, so it can be raised again without privilege; one above the hard
    // limit would be refused.
    capped.rlim_cur = std::min(limit, saved.rlim_max);
    setrlimit(RLIMIT_AS, &capped);
    std::unique_ptr<ServerProgram> program;
    try
    {
        program = std::make_unique<ServerProgram>(layers);
    }
    catch(...)
    {
        setrlimit(RLIMIT_AS, &saved);
        throw;
    }
    setrlimit(RLIMIT_AS, &saved);
    program->waitUntilReady();
    return program;
}

}
