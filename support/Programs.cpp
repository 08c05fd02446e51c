/*
 * Starts the server and client from their build folders and drives them through a Process. Both
 * constructors hand their layers to Program::start(), which writes the resolved settings to a
 * file, names it last in --Ice.Config and launches the program. The accessors use _process, so
 * start() must have run first. The server is stopped by a signal, the client by the end of its
 * input.
 */
#include "Programs.h"

#include "Network.h"

#include <csignal>
#include <stdexcept>
#include <thread>

namespace greeting
{

std::string
directoryOf(const std::string& path)
{
    // Without a slash rfind gives npos, and the whole path comes back.
    return path.substr(0, path.rfind('/'));
}

std::string
serverBinary()
{
    return SERVER_BINARY;
}

std::string
clientBinary()
{
    return CLIENT_BINARY;
}

std::string
serverFile(const std::string& name)
{
    return directoryOf(serverBinary()) + "/" + name;
}

std::string
clientFile(const std::string& name)
{
    return directoryOf(clientBinary()) + "/" + name;
}

bool
carriesStallBound(const std::string& endpoint)
{
    // The added spaces make the bound match only as whole words, even at either end: "-t 100000"
    // does not count.
    return (" " + endpoint + " ").find(std::string(" ") + stallBound + " ") != std::string::npos;
}

bool
Program::waitForOut(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return _process->waitForOut(text, timeout, count);
}

bool
Program::waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return _process->waitForErr(text, timeout, count);
}

void
Program::start(const std::string& binary, const std::string& shipped, const std::string& ownProperty,
               const Layers& layers, const std::vector<std::string>& args, const Streams& streams)
{
    const std::string folder = directoryOf(binary);
    const std::string shippedPath = folder + "/" + shipped;
    std::string settings;
    for(const auto& s : layers.top(shippedPath, ownProperty))
    {
        settings += s.first + "=" + s.second + "\n";
    }

    std::string config = "--Ice.Config=" + shippedPath;
    for(const auto& f : layers.files())
    {
        config += "," + f;
    }
    // Last in the list, after the shipped file and the layers' files, so that the single settings
    // and moved ports override both.
    config += "," + _layer.write("settings", settings);

    std::vector<std::string> argv{binary, config};
    argv.insert(argv.end(), args.begin(), args.end());
    _process = std::make_unique<Process>(argv, folder, streams);
}

ServerProgram::ServerProgram(const Layers& layers, const std::vector<std::string>& args, const Streams& streams)
{
    const std::optional<int> given = layers.portOf("Hello.Endpoints");
    _port = given ? *given : freePort();
    // A free port is added to a copy, leaving the caller's layers unchanged; a given port is
    // already among them.
    start(serverBinary(), "config.server", "Hello.Endpoints", given ? layers : Layers(layers).port(_port), args, streams);
}

void
ServerProgram::waitUntilReady(std::chrono::milliseconds timeout)
{
    if(!waitForPort(_port, timeout))
    {
        // The message carries what the server has written to standard error so far.
        throw std::runtime_error("the server does not accept connections: " + err());
    }
}

int
ServerProgram::stop(std::chrono::milliseconds timeout)
{
    signal(SIGTERM);
    return wait(timeout);
}

ClientProgram::ClientProgram(const Layers& layers, const std::vector<std::string>& args, const Streams& streams)
{
    start(clientBinary(), "config.client", "Hello.Proxy", layers, args, streams);
}

void
ClientProgram::waitUntilReady(std::chrono::milliseconds timeout)
{
    if(!waitForOut("==> ", timeout))
    {
        throw std::runtime_error("the client shows no prompt: " + err());
    }
}

int
ClientProgram::runWith(const std::string& input, std::chrono::milliseconds timeout)
{
    write(input);
    // Closing after the write lets the client read all the input and then meet its end.
    closeInput();
    return wait(timeout);
}

bool
ClientProgram::promptUntil(const std::string& text, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            if(out().find(text) != std::string::npos)
            {
                return true;
            }
            // Typed again after each failed check, so the output may hold several answers by the
            // time text appears.
            write("?");
            return false;
        },
        timeout, std::chrono::milliseconds(50));
}

int
ClientProgram::stop(std::chrono::milliseconds timeout)
{
    // No signal is sent: a client that does not end by itself within the timeout gives -1 and
    // keeps running.
    closeInput();
    return wait(timeout);
}

}
