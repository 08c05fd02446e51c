/*
 * Writes the middleware's log calls to the console's error output. trace, warning and error each
 * give write a two-character mark and their text, and write puts the time and the prefix, if there
 * is one, in front; print passes its message on unchanged. A clone with another prefix shares the
 * same console.
 */
#include "ConsoleLogger.h"

#include <IceUtil/Time.h>

namespace greeting
{

ConsoleLogger::ConsoleLogger(const ConsolePtr& console, const std::string& prefix) :
    _console(console),
    _prefix(prefix)
{
}

void
ConsoleLogger::print(const std::string& message)
{
    _console->error(message);
}

void
ConsoleLogger::trace(const std::string& category, const std::string& message)
{
    write("--", category + ": " + message);
}

void
ConsoleLogger::warning(const std::string& message)
{
    write("-!", "warning: " + message);
}

void
ConsoleLogger::error(const std::string& message)
{
    write("!!", "error: " + message);
}

std::string
ConsoleLogger::getPrefix()
{
    return _prefix;
}

Ice::LoggerPtr
ConsoleLogger::cloneWithPrefix(const std::string& prefix)
{
    return new ConsoleLogger(_console, prefix);
}

void
ConsoleLogger::write(const std::string& mark, const std::string& message)
{
    const std::string prefix = _prefix.empty() ? std::string() : _prefix + ": ";
    // As the middleware's own logger does: continuation lines are indented
    // by three blanks, so that each entry's lines read as one entry.
    std::string text = mark + " " + IceUtil::Time::now().toDateTime() + " " + prefix + message;
    // The search resumes just past each line break, so it ends after the last one: "a\nb" becomes
    // "a\n   b".
    for(std::string::size_type at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    {
        text.insert(at + 1, "   ");
    }
    _console->error(text);
}

}
