/*
 * Small steps for a program's start: filling closed standard descriptors, reporting a failure on
 * standard error, refusing leftover arguments and listing settings nobody knows. Failures go
 * through the two-argument reportStartUpFailure, while unknown settings are only returned as text
 * for the caller to write.
 */
#include "StartUp.h"

#include <Ice/Application.h>
#include <Ice/Properties.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>

namespace greeting
{

void
openClosedStandardStreams()
{
    // Upwards from 0, because open takes the lowest free descriptor; in another order /dev/null
    // could land on the wrong one.
    for(int fd = 0; fd <= 2; ++fd)
    {
        if(fcntl(fd, F_GETFD) == -1 && errno == EBADF)
        {
            // The lowest free descriptor: fd itself, as those below it are open.
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

void
reportStartUpFailure(const std::string& problem)
{
    reportStartUpFailure(Ice::Application::appName(), problem);
}

void
reportStartUpFailure(const std::string& program, const std::string& problem)
{
    std::cerr << program << ": " << problem << std::endl;
}

bool
startUpChecksPass(int argc)
{
    // argv[0] counts as one, so the middleware's options must have been taken out of argc before
    // this call.
    if(argc > 1)
    {
        reportStartUpFailure("too many arguments");
        return false;
    }
    return true;
}

std::vector<std::string>
unknownSettingWarnings(const Ice::PropertiesPtr& properties, const std::string& prefix,
                       const std::vector<std::string>& known)
{
    std::vector<std::string> warnings;
    for(const auto& p : properties->getPropertiesForPrefix(prefix))
    {
        // The names compared are full ones, prefix included, so known must list them that way too.
        if(std::find(known.begin(), known.end(), p.first) == known.end())
        {
            warnings.push_back("unknown setting " + p.first + " ignored");
        }
    }
    return warnings;
}

}
