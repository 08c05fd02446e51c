#ifndef CONFIGURATION_H
#define CONFIGURATION_H

#include "StandardOptions.h"

#include <Ice/Initialize.h>

#include <optional>
#include <string>

namespace greeting
{

// The settings a program starts with, read as the middleware's application
// frame reads them: the program's own file (by a name relative to the working
// folder), then the files of --Ice.Config or ICE_CONFIG, then the --Ice.*
// options. Reading them here first lets a file that is missing or unreadable
// be reported as the configuration error it is, and lets the program add
// settings of its own before the communicator exists. The frame parses the
// same command line again on top, which changes nothing.
//
// Throws ConfigurationError naming the file that cannot be read.
Ice::InitializationData loadConfiguration(int argc, char* argv[], const std::string& file);

// What main does before the application frame: answers --help and
// --version, then reads the settings into initData. Gives the status to exit
// with when the program ends here (0 after a standard option, 78 when the
// settings cannot be read, with the message on standard error), or nothing
// when it goes on.
std::optional<int> beforeTheFrame(int argc, char* argv[], const ProgramDescription& description,
                                  const std::string& file, Ice::InitializationData& initData);

}

#endif
