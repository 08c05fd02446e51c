#include "ClosingBound.h"

#include <string>

void
greeting::ClosingBound::applyDefault(const Ice::PropertiesPtr& properties)
{
    const char* const name = "Ice.Override.CloseTimeout";
    if(properties->getProperty(name).empty())
    {
        properties->setProperty(name, std::to_string(defaultMilliseconds));
    }
}
