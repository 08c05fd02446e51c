#ifndef SUPPORT_NETWORK_H
#define SUPPORT_NETWORK_H

#include <chrono>
#include <cstddef>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace greeting
{

// Everything here speaks TCP over IPv4 loopback only.

// 127.0.0.1 with the given port (0: let the kernel choose).
sockaddr_in loopback(int port);

// A socket listening on 127.0.0.1:port (0: a port the kernel chooses, see
// localPort). Throws when it cannot listen.
int listenOnLoopback(int port = 0, int backlog = 128);

// The port a socket is bound to.
int localPort(int fd);

// A socket connected to 127.0.0.1:port with Nagle's algorithm off, as the
// middleware sets its own. Throws when nothing accepts.
int connectToLoopback(int port);

// Writes or reads exactly size bytes; false when the peer went away first.
bool sendAll(int fd, const void* data, std::size_t size);
bool receiveAll(int fd, void* data, std::size_t size);

// A loopback TCP port that nothing is bound to right now, below the kernel's
// range of ephemeral ports, so that no one who binds port 0 or connects is
// given it before the test's own program binds it; kept from every other
// freePort until this process ends.
int freePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout);

// An established TCP connection as the kernel's table (/proc/net/tcp) shows
// it from one end: what its owner has written that the peer has not yet
// acknowledged, and what has arrived that its owner has not yet read.
struct TcpEnd
{
    int localPort;
    int remotePort;
    long unacknowledged;
    long unread;
    unsigned long inode;
};
std::vector<TcpEnd> establishedConnections();

// Whether the kernel holds bytes for a program listening on 127.0.0.1:port
// that it has not read (on any connection to it, accepted or not).
bool unreadAt(int port);

// Whether a process has sent at least bytes over its TCP connections in all,
// acknowledged by their peers, and each peer has read what it was sent:
// what the process sent is in the program at the other end. (The kernel's
// count of acknowledged bytes, as ss shows it.)
bool deliveredBy(int pid, long long bytes);

// A connection to a port on loopback that speaks raw bytes, closed with the object.
class RawConnection
{
public:
    explicit RawConnection(int port);
    ~RawConnection();

    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int fd() const { return _fd; }

    // Sends what it can: the peer may close halfway, which is one of its answers.
    void send(const std::vector<unsigned char>& bytes);

    // Reads until the peer closes the connection or the timeout passes;
    // true when it closed.
    bool peerCloses(std::chrono::milliseconds timeout);

    // Closes with a reset, as a process that is killed mid-write leaves it.
    void reset();

private:
    int _fd;
};

}

#endif
