#ifndef CONFIGURATION_ERROR_H
#define CONFIGURATION_ERROR_H

#include <Ice/Exception.h>
#include <Ice/Properties.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace greeting
{

// A setting of the program's own that it cannot run with. It ends the
// program as every failure at start-up does, with status 1; a service
// manager's start limit keeps a restart from repeating it for ever.
class ConfigurationError : public std::runtime_error
{
public:
    explicit ConfigurationError(const std::string& message) :
        std::runtime_error(message)
    {
    }
};

// What gives a line on standard error its priority in the journal, where
// standard error is the journal's stream (under the service unit): "<3>" for
// an error, "<4>" for a warning; elsewhere nothing.
std::string journalPriority(int priority);

// "program: problem", with the error priority where standard error is the
// journal: a line that reports a failure at start-up.
std::string startUpFailureLine(const std::string& program, const std::string& problem);

// "program: warning: words", with the warning priority where standard error
// is the journal: a line that warns of a setting the program starts with.
std::string warningLine(const std::string& program, const std::string& words);

// Runs body and gives its result. A ConfigurationError that it throws is
// reported on standard error ("program: message") and gives 1. A middleware
// exception leaves it for the frame to report; where the exception says
// something about the configuration (see configurationProblem), note is set
// to the line in words that the program writes after the frame's report.
// An address that the program's adapters are to listen on that another
// program holds already is named too (see addressInUse).
int runConfigured(const std::string& program, const Ice::PropertiesPtr& properties, const std::function<int()>& body,
                  std::string& note);

// What a middleware exception says about the configuration, in words, or an
// empty string when it is no configuration error (a peer that is not there,
// say). An endpoint of the TLS transport without the TLS plugin is named so.
std::string configurationProblem(const Ice::Exception& ex);

// For a SocketException "Address already in use", the endpoints that the
// program was to listen on (every *.Endpoints setting, with its value) and
// what to do; an empty string for any other exception.
std::string addressInUse(const Ice::Exception& ex, const Ice::PropertiesPtr& properties);

}

#endif
