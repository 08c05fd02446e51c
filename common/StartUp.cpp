#include "StartUp.h"

#include "Payload.h"
#include "WholeNumber.h"

#include <Ice/Application.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>

namespace greeting
{

namespace
{

// A greeting request as the client sends it (protocol and encoding 1.0), byte by byte.
constexpr long long greetingRequestSize =
    14       // message header: magic, versions, type, compression, size
    + 4      // request id
    + 1 + 5  // identity: name "hello"
    + 1      //           empty category
    + 1      // facet: none (an empty sequence)
    + 1 + 8  // operation "sayHello"
    + 1      // mode
    + 1      // context: empty
    + 6      // encapsulation header: size and encoding
    + 4      // delay
    + 5      // the payload's size: 255 and an int
    + static_cast<long long>(greetingPayloadSize);

}

void
openClosedStandardStreams()
{
    for(int fd = 0; fd <= 2; ++fd)
    {
        if(fcntl(fd, F_GETFD) == -1 && errno == EBADF)
        {
            // The lowest free descriptor: fd itself, as those below it are open.
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

std::string
messageSizeProblem(const Ice::PropertiesPtr& properties)
{
    const std::string value = properties->getProperty("Ice.MessageSizeMax");
    if(value.empty())
    {
        return "Ice.MessageSizeMax is not set: the default of 1024 KiB cannot carry a greeting";
    }
    int kib = 0;
    switch(parseWholeNumber(value, kib))
    {
    case WholeNumberText::Whole:
        break;
    case WholeNumberText::NotWhole:
        return "Ice.MessageSizeMax=" + value + " is not a number of KiB";
    case WholeNumberText::OutOfRange:
        return "Ice.MessageSizeMax=" + value + " is out of range (" + std::to_string(INT_MIN) + " to " +
               std::to_string(INT_MAX) + ")";
    }
    // Zero or less: no limit.
    if(kib > 0 && static_cast<long long>(kib) * 1024 < greetingRequestSize)
    {
        return "Ice.MessageSizeMax=" + value + " KiB cannot carry a greeting request of " +
               std::to_string(greetingRequestSize) + " bytes";
    }
    return std::string();
}

void
reportStartUpFailure(const std::string& problem)
{
    reportStartUpFailure(Ice::Application::appName(), problem);
}

void
reportStartUpFailure(const std::string& program, const std::string& problem)
{
    std::cerr << program << ": " << problem << std::endl;
}

bool
startUpChecksPass(int argc)
{
    if(argc > 1)
    {
        reportStartUpFailure("too many arguments");
        return false;
    }
    return true;
}

}
