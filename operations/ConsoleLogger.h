#ifndef CONSOLE_LOGGER_H
#define CONSOLE_LOGGER_H

#include "Console.h"

#include <Ice/Logger.h>

namespace greeting
{

// The middleware's logger for the server: its warnings, errors and traces
// go to standard error through the console, like every other line of the
// server's, in the middleware's own format (its continuation lines indented).
class ConsoleLogger final : public Ice::Logger
{
public:
    ConsoleLogger(const ConsolePtr& console, const std::string& prefix);

    void print(const std::string& message) override;
    void trace(const std::string& category, const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    std::string getPrefix() override;
    Ice::LoggerPtr cloneWithPrefix(const std::string& prefix) override;

private:
    void write(const std::string& mark, const std::string& message);

    // Shared with the whole server; never empty.
    const ConsolePtr _console;
    const std::string _prefix;
};

}

#endif
