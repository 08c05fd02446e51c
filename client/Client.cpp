#include "AMI_Hello_sayHelloI.h"
#include "Configuration.h"
#include "ConfigurationError.h"
#include "FailureExplanation.h"
#include "Greeter.h"
#include "Payload.h"
#include "StartUp.h"
#include "WholeNumber.h"

#include <Hello.h>
#include <Ice/Ice.h>

#include <climits>
#include <iostream>
#include <sstream>
#include <vector>

namespace greeting
{

namespace
{

// The client's own settings, each read by its name here; any other
// Greeting.* setting is warned of as misspelt.
const char* const answerTimeoutSetting = "Greeting.AnswerTimeout";
const std::vector<std::string> ownSettings = {answerTimeoutSetting};

// Greeting.AnswerTimeout's value in ms (unset: 0, no bound; 0 or below is
// none too); throws ConfigurationError for one that is no whole number an
// int holds, read as the server reads its numbers.
int
answerBound(const std::string& text)
{
    return text.empty() ? 0
                        : static_cast<int>(wholeNumberSetting(answerTimeoutSetting, text, INT_MIN, INT_MAX,
                                                              "milliseconds"));
}

}

// The client application: checks the proxy from Hello.Proxy, then reads
// one-character commands until "x" or the end of input. Delayed greetings are
// not waited for; their outcome arrives at their callback objects.
class AsyncClient final : public Ice::Application
{
public:
    AsyncClient();

    int run(int argc, char* argv[]) override;

    // The line in words that follows the frame's report when the check at
    // start-up failed, or an empty string.
    const std::string& startUpNote() const { return _startUpNote; }

private:
    void menu();

    // Written by run() on the main thread before it lets the exception go,
    // read by main once the frame has reported it.
    std::string _startUpNote;
};

AsyncClient::AsyncClient() :
    Ice::Application(Ice::NoSignalHandling)
{
}

int
AsyncClient::run(int argc, char* argv[])
{
    if(!startUpChecksPass(argc))
    {
        return 1;
    }

    const Ice::PropertiesPtr properties = communicator()->getProperties();
    for(const std::string& warning : unknownSettingWarnings(properties, "Greeting.", ownSettings))
    {
        std::cerr << warningLine(appName(), warning) << std::endl;
    }

    // No bound on the waits at the prompt unless Greeting.AnswerTimeout names one.
    const std::string answerTimeoutText = properties->getProperty(answerTimeoutSetting);
    int answerTimeout = 0;
    try
    {
        answerTimeout = answerBound(answerTimeoutText);
    }
    catch(const ConfigurationError& e)
    {
        reportStartUpFailure(e.what());
        return 1;
    }
    Greeter greeter(answerTimeout);
    Ice::ObjectPrx base;
    bool reached = false;
    try
    {
        base = communicator()->propertyToProxy("Hello.Proxy");
        reached = greeter.reach(base);
    }
    catch(const Ice::Exception& ex)
    {
        // The frame reports the middleware's exception; this line, which
        // says why, follows it.
        std::ostringstream words;
        if(dynamic_cast<const Ice::InvocationTimeoutException*>(&ex))
        {
            words << "no answer from the server within " << answerTimeout / 1000.0
                  << " s of the check's request (" << answerTimeoutSetting << ")";
        }
        else
        {
            words << explainFailure(ex, base);
        }
        if(!words.str().empty())
        {
            _startUpNote = startUpFailureLine(appName(), words.str());
        }
        throw;
    }
    if(!reached)
    {
        // Named as invoked (argv[0]), not by the frame's name: the two
        // differ only where Ice.ProgramName is set.
        reportStartUpFailure(argv[0], "invalid proxy");
        return 1;
    }

    menu();

    char c = 'x';
    do
    {
        // A fresh payload on every pass; it lives until the end of the pass,
        // after the middleware has copied it into the request.
        const Payload payload(greetingPayloadSize);
        try
        {
            std::cout << "==> " << std::flush;
            if(!(std::cin >> c))
            {
                break;
            }

            switch(c)
            {
            case 'i':
                greeter.greet(payload.range());
                break;
            case 'd':
            {
                // The loop's handle goes at the end of the pass; the
                // middleware keeps the callback until the outcome is in.
                const AMI_Hello_sayHelloIPtr cb = new AMI_Hello_sayHelloI;
                greeter.greetLater(cb, payload.range());
                break;
            }
            case 's':
                greeter.shutDown();
                break;
            case 'x':
                break;
            case '?':
                menu();
                break;
            default:
                std::cout << "unknown command `" << c << "'" << std::endl;
                menu();
                break;
            }
        }
        catch(const Ice::Exception& ex)
        {
            std::cerr << ex << std::endl;
        }
    }
    while(c != 'x');

    return 0;
}

void
AsyncClient::menu()
{
    std::cout << "usage:\n"
                 "i: send immediate greeting\n"
                 "d: send delayed greeting\n"
                 "s: shutdown server\n"
                 "x: exit\n"
                 "?: help\n";
}

}

int
main(int argc, char* argv[])
{
    greeting::openClosedStandardStreams();
    // The settings are read before the frame; a file that cannot be read is
    // left to the frame, which reports it, and the line that says where it
    // was looked for follows.
    Ice::InitializationData initData;
    std::string note;
    greeting::AsyncClient app;
    const bool loaded = greeting::loadConfiguration(argc, argv, "config.client", initData, note);
    const int status = loaded ? app.main(argc, argv, initData) : app.main(argc, argv, "config.client");
    if(loaded)
    {
        note = app.startUpNote();
    }
    if(status != 0 && !note.empty())
    {
        std::cerr << note << std::endl;
    }
    return status;
}
