#include "AMI_Hello_sayHelloI.h"
#include "AnswerWait.h"
#include "Configuration.h"
#include "ConfigurationError.h"
#include "FailureExplanation.h"
#include "Payload.h"
#include "StartUp.h"

#include <Hello.h>
#include <Ice/Ice.h>

#include <iostream>

namespace greeting
{

namespace
{

// The delay of a delayed greeting, in milliseconds.
const int greetingDelay = 5000;

// What the client says beside InvocationTimeoutException: the server took a
// call that holds the prompt and has not answered it within the bound.
void
reportNoAnswer(int boundMs)
{
    std::cerr << "no answer from the server within " << boundMs / 1000.0 << " s (Greeting.AnswerTimeout)"
              << std::endl;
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

private:
    void menu();

    // A line on standard error that says in words why a call failed, when
    // there is more to say than the middleware's exception does.
    void explain(const Ice::Exception& ex, const Ice::ObjectPrx& proxy);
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

    // Every wait that holds the prompt (this check, an immediate greeting, a
    // shutdown) ends after Greeting.AnswerTimeout, so that a server that takes
    // a call and never answers, while its heartbeats keep the connection
    // alive, cannot hold the client for ever. A delayed greeting has no such
    // bound: it waits its turn in the server's queue, behind every caller's
    // delayed greetings, however long that is, and only the server's
    // heartbeats tell that the server still lives. All calls go through the
    // one proxy, and so through one connection.
    const int answerTimeout =
        communicator()->getProperties()->getPropertyAsIntWithDefault("Greeting.AnswerTimeout", 60000);
    Ice::ObjectPrx base;
    const int status = runConfigured(appName(), [this, &base] {
        base = communicator()->propertyToProxy("Hello.Proxy");
        return 0;
    });
    if(status != 0)
    {
        return status;
    }
    Demo::HelloPrx hello;
    if(base)
    {
        // What checkedCast does, with the wait bounded.
        const AnswerWaitPtr answer = new AnswerWait;
        const Ice::AsyncResultPtr r = base->begin_ice_isA(Demo::Hello::ice_staticId(), answer->callback());
        try
        {
            answer->wait(r, answerTimeout);
            if(base->end_ice_isA(r))
            {
                hello = Demo::HelloPrx::uncheckedCast(base);
            }
        }
        catch(const Ice::InvocationTimeoutException&)
        {
            reportNoAnswer(answerTimeout);
            throw;
        }
        catch(const Ice::LocalException& ex)
        {
            // The frame reports the middleware's exception; this line says why.
            explain(ex, base);
            throw;
        }
    }
    if(!hello)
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
        const std::pair<const Ice::Byte*, const Ice::Byte*> btResult = payload.range();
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
            {
                const AnswerWaitPtr answer = new AnswerWait;
                const Ice::AsyncResultPtr r = hello->begin_sayHello(0, btResult, answer->callback());
                answer->wait(r, answerTimeout);
                hello->end_sayHello(r);
                break;
            }
            case 'd':
            {
                const AMI_Hello_sayHelloIPtr cb = new AMI_Hello_sayHelloI;
                hello->begin_sayHello(greetingDelay, btResult,
                                      Demo::newCallback_Hello_sayHello(cb, &AMI_Hello_sayHelloI::ice_response,
                                                                       &AMI_Hello_sayHelloI::ice_exception));
                break;
            }
            case 's':
            {
                const AnswerWaitPtr answer = new AnswerWait;
                const Ice::AsyncResultPtr r = hello->begin_shutdown(answer->callback());
                answer->wait(r, answerTimeout);
                hello->end_shutdown(r);
                break;
            }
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
            // The line that says why: for a call given up at the prompt's
            // bound, that bound.
            if(dynamic_cast<const Ice::InvocationTimeoutException*>(&ex))
            {
                reportNoAnswer(answerTimeout);
            }
            else
            {
                explain(ex, hello);
            }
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

void
AsyncClient::explain(const Ice::Exception& ex, const Ice::ObjectPrx& proxy)
{
    const std::string explanation = explainFailure(ex, proxy);
    if(!explanation.empty())
    {
        std::cerr << appName() << ": " << explanation << std::endl;
    }
}

namespace
{

const ProgramDescription description = {
    "the greeting client: greets the object of Hello.Proxy from a one-character prompt",
    "Commands: i (immediate greeting), d (delayed greeting, 5 s), s (shut the server down),\n"
    "? (help), x (exit). It reads config.client in its working folder, then the files of\n"
    "--Ice.Config or ICE_CONFIG; Hello.Proxy names the server (config.client.ssl: with TLS,\n"
    "config.client.grid: through the grid's registry); Greeting.AnswerTimeout bounds the waits\n"
    "at the prompt (ms). See greeting-client(1).\n"};

}

}

int
main(int argc, char* argv[])
{
    greeting::openClosedStandardStreams();
    // The settings are read before the frame, so that a missing file is
    // reported as the configuration error it is.
    Ice::InitializationData initData;
    if(const std::optional<int> status =
           greeting::beforeTheFrame(argc, argv, greeting::description, "config.client", initData))
    {
        return *status;
    }
    greeting::AsyncClient app;
    return app.main(argc, argv, initData);
}
