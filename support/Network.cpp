#include "Network.h"

#include "TempDir.h"
#include "Wait.h"

#include <arpa/inet.h>
#include <cstdio>
#include <dirent.h>
#include <set>
#include <sstream>
#include <fstream>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

sockaddr_in
loopback(int port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int
listenOnLoopback(int port, int backlog)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(port);
    // As the middleware's acceptor does: a port that freePort holds is ours.
    const int reuse = 1;
    if(fd >= 0)
    {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    }
    if(fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, backlog) != 0)
    {
        if(fd >= 0)
        {
            close(fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

int
localPort(int fd)
{
    sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    if(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        throw std::runtime_error("getsockname failed");
    }
    return ntohs(addr.sin_port);
}

int
connectToLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(port);
    if(fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        if(fd >= 0)
        {
            close(fd);
        }
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

namespace
{

// Calls transfer on what remains until all size bytes have gone through;
// false when the peer went away first.
template<typename Byte, typename Transfer>
bool
whole(Byte* data, std::size_t size, Transfer transfer)
{
    while(size > 0)
    {
        const ssize_t n = transfer(data, size);
        if(n <= 0)
        {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}

bool
sendAll(int fd, const void* data, std::size_t size)
{
    return whole(static_cast<const char*>(data), size,
                 [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool
receiveAll(int fd, void* data, std::size_t size)
{
    return whole(static_cast<char*>(data), size, [fd](char* p, std::size_t n) { return recv(fd, p, n, 0); });
}

int
freePort()
{
    // Below the kernel's range of ephemeral ports: a port from that range,
    // free now, may be handed to anyone who binds port 0 (a grid's replica)
    // or connects before the test's own program binds it, and the test then
    // talks to that instead.
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = 20000;
    if(low > first + 1000)
    {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> ports(first, low - 1);
        for(int attempt = 0; attempt < 100; ++attempt)
        {
            const int port = ports(random);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in addr = loopback(port);
            if(fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
            {
                // Held for the rest of this process, so that another test's
                // freePort, which binds without SO_REUSEADDR, cannot pick the
                // same port before our program listens on it (the two
                // programs would then share one server, and a test would
                // talk to the other's). The middleware's acceptor and every
                // listener of the tests bind with SO_REUSEADDR, which the
                // kernel lets them do beside a socket that does not listen.
                const int reuse = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
                return port;
            }
            if(fd >= 0)
            {
                close(fd);
            }
        }
    }
    const int fd = listenOnLoopback(0, 1);
    const int port = localPort(fd);
    close(fd);
    return port;
}

bool
waitForPort(int port, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [port] {
            try
            {
                close(connectToLoopback(port));
                return true;
            }
            catch(const std::runtime_error&)
            {
                return false;
            }
        },
        timeout);
}

RawConnection::RawConnection(int port) :
    _fd(connectToLoopback(port))
{
}

RawConnection::~RawConnection()
{
    close(_fd);
}

void
RawConnection::send(const std::vector<unsigned char>& bytes)
{
    sendAll(_fd, bytes.data(), bytes.size());
}

bool
RawConnection::peerCloses(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while(std::chrono::steady_clock::now() < deadline)
    {
        pollfd p = {_fd, POLLIN, 0};
        if(poll(&p, 1, 50) > 0 && recv(_fd, buffer, sizeof(buffer), 0) <= 0)
        {
            return true;
        }
    }
    return false;
}

void
RawConnection::reset()
{
    linger l = {1, 0};
    setsockopt(_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(_fd);
    _fd = socket(AF_INET, SOCK_STREAM, 0);
}

std::vector<TcpEnd>
establishedConnections()
{
    std::vector<TcpEnd> ends;
    for(const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::istringstream lines(readFile(table));
        std::string line;
        std::getline(lines, line);
        while(std::getline(lines, line))
        {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto localColon = local.rfind(':');
            const auto remoteColon = remote.rfind(':');
            const auto queueColon = queues.find(':');
            if(state != "01" || localColon == std::string::npos || remoteColon == std::string::npos ||
               queueColon == std::string::npos)
            {
                continue;
            }
            ends.push_back({std::stoi(local.substr(localColon + 1), nullptr, 16),
                            std::stoi(remote.substr(remoteColon + 1), nullptr, 16),
                            std::stol(queues.substr(0, queueColon), nullptr, 16),
                            std::stol(queues.substr(queueColon + 1), nullptr, 16), inode});
        }
    }
    return ends;
}

bool
unreadAt(int port)
{
    for(const TcpEnd& end : establishedConnections())
    {
        if(end.localPort == port && end.unread > 0)
        {
            return true;
        }
    }
    return false;
}

namespace
{

// The inodes of the sockets that a process holds open.
std::set<unsigned long>
socketsOf(int pid)
{
    std::set<unsigned long> sockets;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    for(dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir))
    {
        char target[64] = {};
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
        unsigned long inode = 0;
        if(n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1)
        {
            sockets.insert(inode);
        }
    }
    if(dir)
    {
        closedir(dir);
    }
    return sockets;
}

// The bytes of a connection that its peer has acknowledged (tcp_info's
// bytes_acked, through ss), or -1 when ss does not say.
long long
bytesAcknowledged(int localPort, int remotePort)
{
    const std::string command = "ss -Htin state established '( sport = :" + std::to_string(localPort) +
                                " and dport = :" + std::to_string(remotePort) + " )' 2>/dev/null";
    FILE* ss = popen(command.c_str(), "r");
    if(!ss)
    {
        return -1;
    }
    std::string out;
    char buffer[4096];
    for(std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), ss)) > 0;)
    {
        out.append(buffer, n);
    }
    pclose(ss);
    const std::string field = "bytes_acked:";
    const auto at = out.find(field);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + field.size()));
}

}

bool
deliveredBy(int pid, long long bytes)
{
    const std::set<unsigned long> sockets = socketsOf(pid);
    const std::vector<TcpEnd> ends = establishedConnections();
    long long acknowledged = 0;
    for(const TcpEnd& own : ends)
    {
        if(sockets.count(own.inode) == 0)
        {
            continue;
        }
        if(own.unacknowledged > 0)
        {
            return false;
        }
        for(const TcpEnd& peer : ends)
        {
            if(peer.localPort == own.remotePort && peer.remotePort == own.localPort && peer.unread > 0)
            {
                return false;
            }
        }
        const long long acked = bytesAcknowledged(own.localPort, own.remotePort);
        acknowledged += acked > 0 ? acked : 0;
    }
    return acknowledged >= bytes;
}

}
