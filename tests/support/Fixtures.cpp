/*
 * Starts server and client programs on the loopback interface, each in a temporary directory that
 * holds its configuration. A server's port is picked first, written into its configuration and
 * then polled until it takes connections; only after that is a proxy for it of use. The child
 * processes and the communicator inside the test are given the same message size limit and
 * encoding, so these settings have to change together. A server that does not listen in time makes
 * waitUntilReady throw, while the other waits report a timeout by their return value.
 */
#include "Fixtures.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <filesystem>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/greeting-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if(!mkdtemp(buffer.data()))
    {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = buffer.data();
}

TempDir::~TempDir()
{
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

void
TempDir::write(const std::string& name, const std::string& content) const
{
    std::ofstream out((_path + "/" + name).c_str());
    out << content;
}

int
freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an unused port; getsockname then reads the chosen number back
    // into addr, in network byte order.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

bool
waitForPort(int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < deadline)
    {
        // Each attempt takes a new socket, since one whose connect failed cannot portably be used
        // again. A timeout of zero returns false without any attempt.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if(connected)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string
commonSettings()
{
    return "Ice.MessageSizeMax=65536\n"
           "Ice.Default.EncodingVersion=1.0\n";
}

Ice::CommunicatorPtr
testCommunicator(const std::map<std::string, std::string>& extra)
{
    Ice::InitializationData initData;
    initData.properties = Ice::createProperties();
    initData.properties->setProperty("Ice.MessageSizeMax", "65536");
    initData.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
    // Applied last, so a caller's entry replaces a default of the same name.
    for(const auto& p : extra)
    {
        initData.properties->setProperty(p.first, p.second);
    }
    return Ice::initialize(initData);
}

ServerProcess::ServerProcess() :
    ServerProcess(std::vector<std::string>())
{
}

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs) :
    _port(freePort())
{
    _dir.write("config.server", "Hello.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(_port) + "\n" +
                                    commonSettings());
    std::vector<std::string> argv{serverBinary()};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    _process.reset(new Process(argv, _dir.path()));
}

std::string
ServerProcess::proxyString() const
{
    return "hello:tcp -h 127.0.0.1 -p " + std::to_string(_port);
}

void
ServerProcess::waitUntilReady()
{
    if(!waitForPort(_port, std::chrono::seconds(10)))
    {
        // The server's standard error goes into the message because the file that holds it is
        // removed along with the process.
        throw std::runtime_error("server did not start: " + _process->err());
    }
}

RunningServer::RunningServer() :
    communicator(testCommunicator())
{
    server.waitUntilReady();
    hello = helloProxy(communicator, server.port());
}

RunningServer::~RunningServer()
{
    // The body of a destructor runs before the members are destroyed, so the communicator is gone
    // before the server process is killed.
    communicator->destroy();
}

ClientProcess::ClientProcess(const std::string& proxy, const std::vector<std::string>& extraArgs)
{
    // An empty proxy leaves the Hello.Proxy line out altogether instead of setting it to nothing.
    _dir.write("config.client", (proxy.empty() ? "" : "Hello.Proxy=" + proxy + "\n") + commonSettings());
    std::vector<std::string> argv{clientBinary()};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    _process.reset(new Process(argv, _dir.path()));
}

int
ClientProcess::runWith(const std::string& input, std::chrono::milliseconds timeout)
{
    _process->write(input);
    _process->closeInput();
    return _process->wait(timeout);
}

// Searches all that the client has printed since it started, so text from an earlier prompt counts
// too. The search comes before the deadline check: text already there gives true even with a
// timeout of zero, and no "?" is sent.
bool
ClientProcess::promptUntil(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(_process->out().find(text) == std::string::npos)
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        _process->write("?");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

Demo::HelloPrx
helloProxy(const Ice::CommunicatorPtr& communicator, int port)
{
    // uncheckedCast sends nothing to the server, so this succeeds whether or not one listens on
    // the port.
    return Demo::HelloPrx::uncheckedCast(
        communicator->stringToProxy("hello:tcp -h 127.0.0.1 -p " + std::to_string(port)));
}

long
residentKiB(int pid)
{
    std::ifstream status(("/proc/" + std::to_string(pid) + "/status").c_str());
    std::string line;
    while(std::getline(status, line))
    {
        // In a line such as "VmRSS: 5120 kB" substr(6) drops the label; stol skips the blanks and
        // stops at the unit, giving 5120.
        if(line.compare(0, 6, "VmRSS:") == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    throw std::runtime_error("no resident memory known for process " + std::to_string(pid));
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
