#include "Configuration.h"

#include "ConfigurationError.h"

#include <Ice/LocalException.h>
#include <Ice/Properties.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace greeting
{

Ice::InitializationData
loadConfiguration(int argc, char* argv[], const std::string& file)
{
    Ice::InitializationData initData;
    initData.properties = Ice::createProperties();
    try
    {
        initData.properties->load(file);
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        initData.properties = Ice::createProperties(args, initData.properties);
    }
    catch(const Ice::FileException& ex)
    {
        char folder[4096];
        const std::string here = getcwd(folder, sizeof folder) ? folder : "the working folder";
        throw ConfigurationError("cannot read " + ex.path + " in " + here + ": " +
                                 (ex.error ? std::strerror(ex.error) : "no such file") +
                                 " (run the program in the folder of its configuration; see --help)");
    }
    return initData;
}

std::optional<int>
beforeTheFrame(int argc, char* argv[], const ProgramDescription& description, const std::string& file,
               Ice::InitializationData& initData)
{
    if(answerStandardOption(argc, argv, description))
    {
        return 0;
    }
    try
    {
        initData = loadConfiguration(argc, argv, file);
    }
    catch(const ConfigurationError& ex)
    {
        return reportConfigurationError(argc > 0 ? argv[0] : file, ex.what());
    }
    return std::nullopt;
}

}
