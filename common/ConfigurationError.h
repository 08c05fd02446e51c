#ifndef CONFIGURATION_ERROR_H
#define CONFIGURATION_ERROR_H

#include <stdexcept>
#include <string>

namespace greeting
{

// A setting that the program cannot run with. Thrown where the setting is
// read; the program's one handler prints "<program>: <what()>" on standard
// error and ends with exitStatus.
class ConfigurationError final : public std::runtime_error
{
public:
    explicit ConfigurationError(const std::string& message) :
        std::runtime_error(message)
    {
    }

    static constexpr int exitStatus = 1;
};

}

#endif
