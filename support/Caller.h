#ifndef SUPPORT_CALLER_H
#define SUPPORT_CALLER_H

#include "Layers.h"
#include "Programs.h"

#include <Hello.h>
#include <Ice/Ice.h>

#include <string>
#include <vector>

namespace greeting
{

// A communicator for a test's own calls, configured as the real client is:
// the shipped config.client with the layers on top.
Ice::CommunicatorPtr testCommunicator(const Layers& layers = Layers());

// The greeting object that the communicator's Hello.Proxy names.
Demo::HelloPrx helloProxy(const Ice::CommunicatorPtr& communicator);

// Starts count delayed greetings that wait far longer than any test runs,
// and returns once the server has queued them all: an immediate greeting
// behind them on the same connection is answered only after they were
// dispatched.
std::vector<Ice::AsyncResultPtr> startWaitingGreetings(const Demo::HelloPrx& hello, int count);

// The real server, ready for calls, and a caller in the test's own process
// aimed at it: a communicator configured as the client is, destroyed with
// the fixture, and a proxy to the server's greeting object.
struct RunningServer
{
    explicit RunningServer(const Layers& serverLayers = Layers(), const std::vector<std::string>& serverArgs = {});
    ~RunningServer();

    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    ServerProgram server;
    Ice::CommunicatorPtr communicator;
    Demo::HelloPrx hello;
};

}

#endif
