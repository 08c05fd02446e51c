#ifndef CONFIGURATION_ERROR_H
#define CONFIGURATION_ERROR_H

#include <Ice/Exception.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace greeting
{

// A configuration that the program cannot run with: a file it cannot read, a
// setting it cannot use. Every such error ends the program with
// configurationErrorStatus, so that a service manager can tell it from a
// crash and need not restart the program (it would only fail again).
class ConfigurationError : public std::runtime_error
{
public:
    explicit ConfigurationError(const std::string& message) :
        std::runtime_error(message)
    {
    }
};

// sysexits' EX_CONFIG.
constexpr int configurationErrorStatus = 78;

// What gives a line on standard error its priority in the journal, where
// standard error is the journal's stream (under the service unit): "<3>" for
// an error, "<4>" for a warning; elsewhere nothing.
std::string journalPriority(int priority);

// Writes "program: message" on standard error (with the error priority when
// that is the journal) and gives configurationErrorStatus.
int reportConfigurationError(const std::string& program, const std::string& message);

// Runs body and gives its result. A configuration error that it throws, the
// program's own or the middleware's (see configurationProblem), is reported
// and gives configurationErrorStatus; any other exception passes.
int runConfigured(const std::string& program, const std::function<int()>& body);

// What a middleware exception says about the configuration, in words, or an
// empty string when it is no configuration error (a peer that is not there,
// say). An endpoint of the TLS transport without the TLS plugin is named so.
std::string configurationProblem(const Ice::Exception& ex);

}

#endif
