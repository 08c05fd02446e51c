#ifndef SUPPORT_TEXT_H
#define SUPPORT_TEXT_H

#include <sstream>
#include <string>
#include <vector>

namespace greeting
{

// Counts the non-overlapping occurrences of what in text.
inline int
occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for(std::string::size_type p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    {
        ++n;
    }
    return n;
}

// The warnings that the middleware's logger wrote in text, as
// "-! <date> <time> <program>: warning: <message>", each message alone.
inline std::vector<std::string>
loggedWarnings(const std::string& text)
{
    std::vector<std::string> warnings;
    std::istringstream in(text);
    std::string line;
    while(std::getline(in, line))
    {
        const std::string::size_type at = line.find(": warning: ");
        if(line.compare(0, 3, "-! ") == 0 && at != std::string::npos)
        {
            warnings.push_back(line.substr(at + 11));
        }
    }
    return warnings;
}

// The count in a server's report of the lines that its standard output did
// not take, or -1 when there is none.
inline long
droppedLines(const std::string& err)
{
    const std::string before = ": standard output took no more: ";
    const std::string::size_type at = err.find(before);
    if(at == std::string::npos)
    {
        return -1;
    }
    std::size_t digits = 0;
    const long count = std::stol(err.substr(at + before.size()), &digits);
    return err.compare(at + before.size() + digits, 15, " lines dropped\n") == 0 ? count : -1;
}

// text without the lines of the middleware's warnings.
inline std::string
withoutWarnings(const std::string& text)
{
    std::string rest;
    std::istringstream in(text);
    std::string line;
    while(std::getline(in, line))
    {
        if(line.compare(0, 3, "-! ") != 0 || line.find(": warning: ") == std::string::npos)
        {
            rest += line + "\n";
        }
    }
    return rest;
}

}

#endif
