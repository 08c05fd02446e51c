/*
 * Answers --help and --version on standard output, using a summary and details that the calling
 * program supplies around a common frame of usage, options and exit status. The result tells the
 * caller whether the program is done or should start as usual.
 */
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
    // The part after the last slash: /usr/bin/client gives client, and a name without a slash is
    // kept whole.
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

}

bool
answerStandardOption(int argc, char* argv[], const ProgramDescription& description)
{
    // Only as the sole argument: with anything beside, the program takes
    // its usual course, and refuses what is left after the middleware's own
    // options as too many arguments.
    if(argc != 2)
    {
        return false;
    }
    const std::string name = programName(argv[0]);
    const std::string arg = argv[1];
    if(arg == "--help")
    {
        std::cout << "usage: " << name << " [--Ice.Config=FILE,...] [--Ice.NAME=VALUE...]\n"
                  << "       " << name << " --help | --version\n\n"
                  << name << ": " << description.summary << "\n\n"
                  << description.details
                  << "\nOptions:\n"
                     "  --help             this text\n"
                     "  --version          the program's and the Ice middleware's versions\n"
                     "  --Ice.Config=FILES further configuration files, comma-separated, read after the\n"
                     "                     program's own (or ICE_CONFIG in the environment)\n"
                     "  --Ice.NAME=VALUE   one setting of the middleware, read last\n\n"
                     "Exit status: 0 when it ends in order, 1 for any failure (a configuration\n"
                     "error included).\n";
        return true;
    }
    if(arg == "--version")
    {
        // Both versions are fixed when the program is built: Ice's is that of the headers compiled
        // against, not one asked of the library loaded at run time.
        std::cout << name << " " << GREETING_VERSION << " (greeting service), Ice " << ICE_STRING_VERSION << "\n";
        return true;
    }
    // Any other sole argument, such as an --Ice.* option, is left for the usual start.
    return false;
}

}
