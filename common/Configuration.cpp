/*
 * Builds a program's starting properties from its own file, further configuration files and the
 * command line, and puts a file that cannot be read into words. loadConfiguration does the reading
 * and turns a failure into one line through cannotRead, which may ask installedConfigurationFolder
 * for a better place to run. That lookup starts from the running executable's path, not from the
 * working folder.
 */
#include "Configuration.h"

#include "ConfigurationError.h"

#include <Ice/LocalException.h>
#include <Ice/Properties.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace greeting
{

namespace
{

std::string
workingFolder()
{
    char folder[PATH_MAX];
    return getcwd(folder, sizeof folder) ? folder : "the working folder";
}

// The words for a file that cannot be read: where it was looked for, and
// where the installed configuration lies when that is elsewhere.
std::string
cannotRead(const Ice::FileException& ex, const std::string& file)
{
    const std::string reason = ex.error ? std::strerror(ex.error) : "no such file";
    if(!ex.path.empty() && ex.path[0] == '/')
    {
        return "cannot read " + ex.path + ": " + reason;
    }
    std::string words = "cannot read " + ex.path + " in " + workingFolder() + ": " + reason;
    // Only the program's own file is looked for there, not one named in --Ice.Config.
    const std::string installed = ex.path == file ? installedConfigurationFolder(file) : std::string();
    if(!installed.empty())
    {
        return words + "; the installed configuration is in " + installed + ": run the program there, with " +
               "--Ice.Config=" + file + ",FILE for a file of your own on top";
    }
    return words + " (run the program in the folder of its configuration)";
}

}

bool
loadConfiguration(int argc, char* argv[], const std::string& file, Ice::InitializationData& initData,
                  std::string& unreadable)
{
    initData.properties = Ice::createProperties();
    try
    {
        initData.properties->load(file);
        // args is a copy, so argv keeps its --Ice.* options for the frame to parse again.
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        initData.properties = Ice::createProperties(args, initData.properties);
    }
    catch(const Ice::FileException& ex)
    {
        initData.properties = 0;
        unreadable = startUpFailureLine(argc > 0 ? argv[0] : file, cannotRead(ex, file));
        return false;
    }
    return true;
}

std::string
installedConfigurationFolder(const std::string& file)
{
    char program[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", program, sizeof program - 1);
    if(size <= 0)
    {
        return std::string();
    }
    // readlink writes no terminator; the size passed to it left one byte free for this.
    program[size] = '\0';
    std::string folder = GREETING_CONFIG_FROM_BINDIR;
    if(folder.empty() || folder[0] != '/')
    {
        const std::string path = program;
        // With ../etc, the program /opt/x/bin/client gives /opt/x/bin/../etc, which realpath turns
        // into /opt/x/etc.
        folder = path.substr(0, path.rfind('/')) + "/" + folder;
    }
    char resolved[PATH_MAX];
    if(!realpath(folder.c_str(), resolved) || access((std::string(resolved) + "/" + file).c_str(), F_OK) != 0)
    {
        return std::string();
    }
    return resolved;
}

}
