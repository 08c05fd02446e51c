#include "ClosingBound.h"

#include <string>

void
greeting::ClosingBound::applyDefault(const Ice::PropertiesPtr& properties)
{
    if(properties->getProperty(setting).empty())
    {
        properties->setProperty(setting, std::to_string(defaultMilliseconds));
    }
}
