#include "WholeNumber.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace greeting
{

WholeNumberText
parseWholeNumber(const std::string& text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if(end == text.c_str() || *end != '\0')
    {
        return WholeNumberText::NotWhole;
    }
    if(errno == ERANGE || number > INT_MAX || number < INT_MIN)
    {
        return WholeNumberText::OutOfRange;
    }
    value = static_cast<int>(number);
    return WholeNumberText::Whole;
}

}
