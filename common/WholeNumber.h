#ifndef WHOLE_NUMBER_H
#define WHOLE_NUMBER_H

#include <string>

namespace greeting
{

// How a setting's text reads as a whole number: both programs read their
// numeric settings so, and each is held as an int. The middleware's own
// getPropertyAsInt would take any other text as 0 with no more than a warning.
enum class WholeNumberText
{
    Whole,      // decimal digits, an optional sign before them, nothing after
    NotWhole,   // anything else, the empty text too
    OutOfRange  // whole, but beyond what an int holds
};

// Reads text as a whole number; value is set only when it is Whole.
WholeNumberText parseWholeNumber(const std::string& text, int& value);

// The whole number that the setting name's value writes, from min to max,
// both within an int; throws ConfigurationError naming the setting, the
// value and what it takes (unit, such as "milliseconds", in the line when
// given).
long long wholeNumberSetting(const std::string& name, const std::string& value, long long min, long long max,
                             const std::string& unit = std::string());

}

#endif
