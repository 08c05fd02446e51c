/*
 * Reads numeric settings strictly, so that a mistyped value stops the program instead of passing
 * as some number. parseWholeNumber classifies the text, and wholeNumberSetting adds the setting's
 * own limits and turns each refusal into a ConfigurationError.
 */
#include "WholeNumber.h"

#include "ConfigurationError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace greeting
{

WholeNumberText
parseWholeNumber(const std::string& text, int& value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for its own.
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if(end == text.c_str() || *end != '\0')
    {
        return WholeNumberText::NotWhole;
    }
    // 3000000000 fits a long long without ERANGE, yet exceeds INT_MAX, 2147483647.
    if(errno == ERANGE || number > INT_MAX || number < INT_MIN)
    {
        return WholeNumberText::OutOfRange;
    }
    value = static_cast<int>(number);
    return WholeNumberText::Whole;
}

long long
wholeNumberSetting(const std::string& name, const std::string& value, long long min, long long max,
                   const std::string& unit)
{
    int number = 0;
    const WholeNumberText reading = parseWholeNumber(value, number);
    if(reading == WholeNumberText::NotWhole)
    {
        throw ConfigurationError(name + "=" + value + " is not a whole number" + (unit.empty() ? "" : " of " + unit));
    }
    // The reading is tested first: after OutOfRange, number is still 0, which might lie within the
    // limits.
    if(reading == WholeNumberText::OutOfRange || number > max || number < min)
    {
        throw ConfigurationError(name + "=" + value + " is out of range (" + std::to_string(min) + " to " +
                                 std::to_string(max) + ")");
    }
    return number;
}

}
