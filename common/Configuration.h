#ifndef CONFIGURATION_H
#define CONFIGURATION_H

#include <Ice/Initialize.h>

#include <string>

namespace greeting
{

// The settings a program starts with, read into initData as the middleware's
// application frame reads them: the program's own file (by a name relative
// to the working folder), then the files of --Ice.Config or ICE_CONFIG, then
// the --Ice.* options. Reading them first lets the program add settings of
// its own before the communicator exists; the frame parses the same command
// line again on top, which changes nothing.
//
// Returns false when a file cannot be read. The program then leaves the
// reading to the frame (Ice::Application::main with the file's name), which
// reports the failure in the middleware's words and ends with 1; unreadable
// is the one line of the program's own that follows that report: the file
// looked for, the working folder, and for an installed program the folder
// of its installed configuration.
bool loadConfiguration(int argc, char* argv[], const std::string& file, Ice::InitializationData& initData,
                       std::string& unreadable);

// The folder of the installed configuration that holds file (config.server,
// say), when this program is an installed one and that folder holds it; an
// empty string otherwise (a program of the build tree, a folder removed).
std::string installedConfigurationFolder(const std::string& file);

}

#endif
