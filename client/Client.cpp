#include "AMI_Hello_sayHelloI.h"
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

    const Demo::HelloPrx hello =
        Demo::HelloPrx::checkedCast(communicator()->propertyToProxy("Hello.Proxy"));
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
                hello->sayHello(0, btResult);
                break;
            case 'd':
            {
                const AMI_Hello_sayHelloIPtr cb = new AMI_Hello_sayHelloI;
                hello->begin_sayHello(greetingDelay, btResult,
                                      Demo::newCallback_Hello_sayHello(cb, &AMI_Hello_sayHelloI::ice_response,
                                                                       &AMI_Hello_sayHelloI::ice_exception));
                break;
            }
            case 's':
                hello->shutdown();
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
    greeting::AsyncClient app;
    return app.main(argc, argv, "config.client");
}
