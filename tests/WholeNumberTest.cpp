// How both programs read a numeric setting's text: a whole number that an
// int holds, or which of the two faults it has.

#include "WholeNumber.h"

#include <gtest/gtest.h>

namespace greeting
{

namespace
{

TEST(WholeNumberTest, ReadsTheTextsOfAnIntAndTellsTheOthersApart)
{
    const struct
    {
        const char* text;
        WholeNumberText reading;
        int value; // when whole
    } cases[] = {
        {"0", WholeNumberText::Whole, 0},
        {"25000", WholeNumberText::Whole, 25000},
        {"-1", WholeNumberText::Whole, -1},
        {"+7", WholeNumberText::Whole, 7},
        {"2147483647", WholeNumberText::Whole, 2147483647},
        {"-2147483648", WholeNumberText::Whole, -2147483647 - 1},
        {"", WholeNumberText::NotWhole, 0},
        {"abc", WholeNumberText::NotWhole, 0},
        {"-", WholeNumberText::NotWhole, 0},
        {"10k", WholeNumberText::NotWhole, 0},
        {"1.5", WholeNumberText::NotWhole, 0},
        {"5 ", WholeNumberText::NotWhole, 0},
        {"0x10", WholeNumberText::NotWhole, 0},
        {"2147483648", WholeNumberText::OutOfRange, 0},
        {"-2147483649", WholeNumberText::OutOfRange, 0},
        {"99999999999", WholeNumberText::OutOfRange, 0},
        // Beyond even a long long.
        {"99999999999999999999", WholeNumberText::OutOfRange, 0},
        {"-99999999999999999999", WholeNumberText::OutOfRange, 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const int untouched = 424242;
        int value = untouched;
        EXPECT_EQ(parseWholeNumber(c.text, value), c.reading);
        EXPECT_EQ(value, c.reading == WholeNumberText::Whole ? c.value : untouched);
    }
}

}

}
