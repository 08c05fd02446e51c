#ifndef TESTS_FIXTURES_H
#define TESTS_FIXTURES_H

#include "Process.h"

#include <Hello.h>
#include <Ice/Ice.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

// The greeting payload of the real client.
const std::size_t greetingPayloadSize = 60000000;

// A fresh directory below the temporary folder, removed with all it holds.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string _path;
};

// A loopback TCP port that nothing listens on right now.
int freePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout);

// The middleware settings that both programs ship with, in configuration
// file form, less the endpoints.
std::string commonSettings();

// A communicator for a test's own calls, with the shipped size limit and encoding.
Ice::CommunicatorPtr testCommunicator(const std::map<std::string, std::string>& extra = {});

// The real server program, started in a folder of its own with a
// configuration that puts its adapter on a free loopback port.
class ServerProcess
{
public:
    ServerProcess();
    explicit ServerProcess(const std::vector<std::string>& extraArgs);

    int port() const { return _port; }
    Process& process() { return *_process; }
    std::string proxyString() const;

    // Blocks until the server accepts connections.
    void waitUntilReady();

private:
    TempDir _dir;
    int _port;
    std::unique_ptr<Process> _process;
};

// The real server, ready for calls, and a proxy to its greeting object on a
// communicator of the caller's own, destroyed with it.
struct RunningServer
{
    RunningServer();
    ~RunningServer();

    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    ServerProcess server;
    Ice::CommunicatorPtr communicator;
    Demo::HelloPrx hello;
};

// The real client, run in a folder of its own whose config.client names the
// given proxy (none when empty).
class ClientProcess
{
public:
    explicit ClientProcess(const std::string& proxy, const std::vector<std::string>& extraArgs = {});

    Process& operator*() { return *_process; }
    Process* operator->() { return _process.get(); }

    // Feeds the whole input, closes it, and returns the exit status (-1 when
    // the client has not ended within the timeout).
    int runWith(const std::string& input, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Asks for help until the client's output, flushed by each prompt, holds text.
    bool promptUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    TempDir _dir;
    std::unique_ptr<Process> _process;
};

// A proxy for the server's greeting object, on the test's communicator.
Demo::HelloPrx helloProxy(const Ice::CommunicatorPtr& communicator, int port);

// Resident memory of a process, in KiB.
long residentKiB(int pid);

std::string serverBinary();
std::string clientBinary();

#endif
