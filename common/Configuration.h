#ifndef CONFIGURATION_H
#define CONFIGURATION_H

#include <Ice/Initialize.h>

#include <string>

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

#endif
