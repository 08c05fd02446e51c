// The physical limit of a greeting: a plain loopback TCP round trip that
// sends size bytes and gets a one-byte answer, with buffers allocated once.
//
// usage: raw_roundtrip SIZE REPEATS
// Prints one line per round trip: the time in microseconds.

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

void
fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

bool
readFully(int fd, char* data, std::size_t size)
{
    while(size > 0)
    {
        const ssize_t n = read(fd, data, size);
        if(n <= 0)
        {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool
writeFully(int fd, const char* data, std::size_t size)
{
    while(size > 0)
    {
        const ssize_t n = write(fd, data, size);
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

int
main(int argc, char* argv[])
{
    if(argc != 3)
    {
        std::fprintf(stderr, "usage: %s SIZE REPEATS\n", argv[0]);
        return 2;
    }
    const std::size_t size = std::strtoul(argv[1], nullptr, 10);
    const int repeats = std::atoi(argv[2]);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if(listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
       listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        fail("listen");
    }

    // The answering side: reads each message whole into one reused buffer.
    std::thread answerer([listener, size, repeats]() {
        const int fd = accept(listener, nullptr, nullptr);
        if(fd < 0)
        {
            fail("accept");
        }
        std::vector<char> buffer(size + 1);
        const char answer = 1;
        for(int i = 0; i < repeats; ++i)
        {
            if(!readFully(fd, buffer.data(), size) || !writeFully(fd, &answer, 1))
            {
                fail("answerer");
            }
        }
        close(fd);
    });

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        fail("connect");
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    std::vector<char> payload(size + 1);
    for(int i = 0; i < repeats; ++i)
    {
        const auto begin = std::chrono::steady_clock::now();
        char answer;
        if(!writeFully(fd, payload.data(), size) || !readFully(fd, &answer, 1))
        {
            fail("caller");
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        std::printf("%lld\n", static_cast<long long>(us.count()));
    }
    close(fd);
    answerer.join();
    close(listener);
    return 0;
}
