/*
 * Sends one request over a fresh loopback connection, reads until the server closes it, then
 * splits the raw bytes into status, headers and body. Without a complete header block, the
 * response keeps its defaults.
 */
#include "Http.h"

#include "Network.h"

#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace greeting
{

HttpResponse
httpRequest(int port, const std::string& method, const std::string& path, std::chrono::milliseconds pause)
{
    HttpResponse response;
    const int fd = connectToLoopback(port);
    const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string raw;
    // A GET of /metrics makes 42 bytes: with a pause they go as 21 and 21, otherwise all at once.
    const std::size_t first = pause.count() > 0 ? request.size() / 2 : request.size();
    bool sent = sendAll(fd, request.data(), first);
    if(sent && first < request.size())
    {
        std::this_thread::sleep_for(pause);
        sent = sendAll(fd, request.data() + first, request.size() - first);
    }
    if(sent)
    {
        // HTTP/1.0: the server closes the connection after its answer.
        char buffer[65536];
        for(;;)
        {
            pollfd p = {fd, POLLIN, 0};
            // The ten seconds bound each wait for data, not the whole answer.
            if(poll(&p, 1, 10000) != 1)
            {
                break;
            }
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if(n <= 0)
            {
                break;
            }
            raw.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);

    const std::string::size_type end = raw.find("\r\n\r\n");
    if(raw.compare(0, 5, "HTTP/") == 0 && end != std::string::npos)
    {
        // From "HTTP/1.0 200 OK" atoi reads after the first space and stops at the next, giving
        // 200.
        response.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
        response.headers = raw.substr(0, end);
        response.body = raw.substr(end + 4);
    }
    return response;
}

}
