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
