#include "StandardOptions.h"

#include <IceUtil/Config.h>

#include <cstring>
#include <iostream>

namespace greeting
{

namespace
{

std::string
programName(const char* argv0)
{
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

}

bool
answerStandardOption(int argc, char* argv[], const ProgramDescription& description)
{
    const std::string name = programName(argc > 0 ? argv[0] : "");
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--help" || arg == "-h")
        {
            std::cout << "usage: " << name << " [--Ice.Config=FILE,...] [--Ice.NAME=VALUE...]\n"
                      << "       " << name << " --help | --version\n\n"
                      << name << ": " << description.summary << "\n\n"
                      << description.details
                      << "\nOptions:\n"
                         "  -h, --help         this text\n"
                         "  -v, --version      the program's and the Ice middleware's versions\n"
                         "  --Ice.Config=FILES further configuration files, comma-separated, read after the\n"
                         "                     program's own (or ICE_CONFIG in the environment)\n"
                         "  --Ice.NAME=VALUE   one setting of the middleware, read last\n\n"
                         "Exit status: 0 when it ends in order, 78 for a configuration error,\n"
                         "1 for any other failure.\n";
            return true;
        }
        if(arg == "--version" || arg == "-v")
        {
            std::cout << name << " " << GREETING_VERSION << " (greeting service), Ice " << ICE_STRING_VERSION << "\n";
            return true;
        }
    }
    return false;
}

}
