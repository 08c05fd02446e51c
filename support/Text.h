#ifndef SUPPORT_TEXT_H
#define SUPPORT_TEXT_H

#include <string>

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

}

#endif
