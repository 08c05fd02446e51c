#include "callers/ConcurrentCallers.h"

#include "Bench.h"
#include "support/Network.h"
#include "support/Process.h"
#include "support/Wire.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace greeting
{

namespace
{

// The peer's messages on one connection, read through a buffer: one recv
// takes a whole small reply (with any heartbeat before it), as the echo's
// answer comes in one recv, so that a caller makes the same system calls
// against every peer.
class MessageReader
{
public:
    explicit MessageReader(int fd) :
        _fd(fd),
        _buffer(4096),
        _begin(0),
        _end(0)
    {
    }

    bool next(wire::Bytes& message)
    {
        if(!buffered(wire::headerSize))
        {
            return false;
        }
        const int32_t size = wire::messageSize(&_buffer[_begin]);
        if(size < static_cast<int32_t>(wire::headerSize) || !buffered(static_cast<std::size_t>(size)))
        {
            return false;
        }
        message.assign(_buffer.begin() + static_cast<std::ptrdiff_t>(_begin),
                       _buffer.begin() + static_cast<std::ptrdiff_t>(_begin) + size);
        _begin += static_cast<std::size_t>(size);
        return true;
    }

private:
    // Reads until count bytes from _begin are in the buffer.
    bool buffered(std::size_t count)
    {
        if(_end - _begin >= count)
        {
            return true;
        }
        // What is left moves to the front, and the buffer grows for a message larger than it.
        std::copy(_buffer.begin() + static_cast<std::ptrdiff_t>(_begin),
                  _buffer.begin() + static_cast<std::ptrdiff_t>(_end), _buffer.begin());
        _end -= _begin;
        _begin = 0;
        if(_buffer.size() < count)
        {
            _buffer.resize(count);
        }
        while(_end < count)
        {
            const ssize_t n = recv(_fd, _buffer.data() + _end, _buffer.size() - _end, 0);
            if(n <= 0)
            {
                return false;
            }
            _end += static_cast<std::size_t>(n);
        }
        return true;
    }

    const int _fd;
    wire::Bytes _buffer;
    std::size_t _begin;
    std::size_t _end;
};

// One answer to request: a successful reply (skipping the server's
// heartbeats), or the request's bytes back from an echo.
bool
receiveAnswer(int fd, MessageReader& reader, Peer peer, const wire::Bytes& request, wire::Bytes& answer)
{
    if(peer == Peer::echo)
    {
        answer.resize(request.size());
        return receiveAll(fd, answer.data(), answer.size());
    }
    do
    {
        if(!reader.next(answer))
        {
            return false;
        }
    }
    while(wire::messageType(answer.data()) == wire::validateConnectionMessage);
    return wire::replySucceeded(answer);
}

// The processor time that the whole machine has spent busy so far, in
// seconds summed over its cores (/proc/stat: all but idle and I/O wait).
double
machineBusySeconds()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}

long
repliesOutOfOrder(int port, int greetings)
{
    const RawConnection connection(port);
    const int fd = connection.fd();
    wire::Bytes requests;
    for(int id = 1; id <= greetings; ++id)
    {
        const wire::Bytes request = wire::request("sayHello", wire::greeting(0, 0), id);
        requests.insert(requests.end(), request.begin(), request.end());
    }
    // Written by a thread of its own, so that the replies are read while the
    // requests go out and neither side's socket buffer fills.
    std::atomic<bool> sent(false);
    std::thread sender([&]() { sent = sendAll(fd, requests.data(), requests.size()); });
    long late = 0;
    int32_t highest = 0;
    int replies = 0;
    wire::Bytes message;
    MessageReader reader(fd);
    while(replies < greetings && reader.next(message))
    {
        if(wire::messageType(message.data()) == wire::validateConnectionMessage)
        {
            continue;
        }
        if(!wire::replySucceeded(message))
        {
            break;
        }
        const int32_t id = wire::requestIdOf(message);
        if(id < highest)
        {
            ++late;
        }
        highest = std::max(highest, id);
        ++replies;
    }
    sender.join();
    if(!sent || replies != greetings)
    {
        throw std::runtime_error("the server did not answer every one of a connection's greetings");
    }
    return late;
}

Calls
callConcurrently(int port, Peer peer, int callers, std::chrono::milliseconds window)
{
    return callConcurrently(std::vector<int>(static_cast<std::size_t>(callers), port), peer, window);
}

Calls
callConcurrently(const std::vector<int>& ports, Peer peer, std::chrono::milliseconds window,
                 const std::function<void()>& ready)
{
    const wire::Bytes request = wire::request("sayHello", wire::greeting(0, 0));

    // Every connection is made, and validated by the server, before the clock starts.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for(int port : ports)
    {
        connections.push_back(std::make_unique<RawConnection>(port));
        wire::Bytes validation;
        if(peer == Peer::service && !wire::receiveMessage(connections.back()->fd(), validation))
        {
            throw std::runtime_error("the server did not validate a connection");
        }
    }

    std::atomic<long> answered(0);
    std::atomic<long long> callersCpuNs(0);
    std::atomic<bool> failed(false);
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for(const auto& c : connections)
    {
        const int fd = c->fd();
        threads.emplace_back([&, fd]() {
            wire::Bytes answer;
            MessageReader reader(fd);
            while(!go)
            {
                std::this_thread::yield();
            }
            const std::chrono::nanoseconds cpuAtStart = threadCpuTime();
            const Clock::time_point end = Clock::now() + window;
            long n = 0;
            while(Clock::now() < end)
            {
                if(!sendAll(fd, request.data(), request.size()) || !receiveAnswer(fd, reader, peer, request, answer))
                {
                    failed = true;
                    break;
                }
                ++n;
            }
            answered += n;
            callersCpuNs += (threadCpuTime() - cpuAtStart).count();
        });
    }
    if(ready)
    {
        ready();
    }
    const double busyBefore = machineBusySeconds();
    const Clock::time_point begin = Clock::now();
    go = true;
    for(auto& t : threads)
    {
        t.join();
    }
    const double seconds = millisecondsSince(begin) / 1000;
    const double busyCores = (machineBusySeconds() - busyBefore) / seconds;
    if(failed)
    {
        throw std::runtime_error("a caller's greeting failed");
    }
    return Calls{answered, seconds,
                 std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(callersCpuNs.load())),
                 busyCores};
}

}

namespace greeting
{

Calls
callFromProcesses(const std::vector<std::string>& mode, const std::vector<int>& ports, int processes,
                  std::chrono::milliseconds window)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if(n <= 0)
    {
        throw std::runtime_error("cannot find the benchmark's own program");
    }
    const std::string program(self, static_cast<std::size_t>(n));
    std::vector<std::unique_ptr<Process>> children;
    for(int p = 0; p < processes; ++p)
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), mode.begin(), mode.end());
        for(std::size_t i = static_cast<std::size_t>(p); i < ports.size(); i += static_cast<std::size_t>(processes))
        {
            argv.push_back(std::to_string(ports[i]));
        }
        children.push_back(std::make_unique<Process>(argv, "/"));
    }
    for(const auto& child : children)
    {
        if(!child->waitForOut("ready", std::chrono::seconds(30)))
        {
            throw std::runtime_error("a callers' process did not connect: " + child->err());
        }
    }
    for(const auto& child : children)
    {
        child->write("go\n");
    }
    Calls total = {0, 0, std::chrono::microseconds(0), 0};
    for(const auto& child : children)
    {
        if(child->wait(window + std::chrono::seconds(30)) != 0)
        {
            throw std::runtime_error("a callers' process failed: " + child->err());
        }
        std::istringstream out(child->out().substr(child->out().find("answered")));
        std::string answeredWord, secondsWord, cpuWord;
        long answered = 0;
        double seconds = 0;
        long long cpu = 0;
        out >> answeredWord >> answered >> secondsWord >> seconds >> cpuWord >> cpu;
        total.answered += answered;
        total.seconds = std::max(total.seconds, seconds);
        total.callersCpu += std::chrono::microseconds(cpu);
    }
    return total;
}

Calls
callFromProcesses(const std::vector<int>& ports, Peer peer, int processes, std::chrono::milliseconds window)
{
    return callFromProcesses({"--callers", peer == Peer::echo ? "echo" : "service", std::to_string(window.count())},
                             ports, processes, window);
}

int
callersProcess(int argc, char* argv[], int firstPort, const std::string& usage, const CallersRun& run)
{
    if(argc <= firstPort)
    {
        std::cerr << argv[0] << ": usage: " << argv[0] << " " << usage << std::endl;
        return 2;
    }
    std::vector<int> ports;
    for(int i = firstPort; i < argc; ++i)
    {
        ports.push_back(std::atoi(argv[i]));
    }
    try
    {
        const Calls calls = run(ports, [] {
            std::cout << "ready" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        });
        std::cout << "answered " << calls.answered << " seconds " << calls.seconds << " cpu_us "
                  << calls.callersCpu.count() << std::endl;
        return 0;
    }
    catch(const std::exception& ex)
    {
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
}

int
callersProcessMain(int argc, char* argv[])
{
    return callersProcess(argc, argv, 4, "--callers service|echo WINDOW_MS PORT...",
                          [argv](const std::vector<int>& ports, const std::function<void()>& ready) {
                              const Peer peer = std::string(argv[2]) == "echo" ? Peer::echo : Peer::service;
                              return callConcurrently(ports, peer, std::chrono::milliseconds(std::atoi(argv[3])), ready);
                          });
}

}
