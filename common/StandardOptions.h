#ifndef STANDARD_OPTIONS_H
#define STANDARD_OPTIONS_H

#include <string>

namespace greeting
{

// --help and --version as the sole argument, answered before anything
// else happens: from any folder, with or without a configuration file.

struct ProgramDescription
{
    // One line: what the program is.
    std::string summary;
    // The rest of the help text: its files, settings and exit statuses.
    std::string details;
};

// When argv holds one of the standard options and nothing else, prints the help or the
// versions (the program's and the middleware's) on standard output and
// returns true; the program then exits with 0.
bool answerStandardOption(int argc, char* argv[], const ProgramDescription& description);

}

#endif
