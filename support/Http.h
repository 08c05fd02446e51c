#ifndef SUPPORT_HTTP_H
#define SUPPORT_HTTP_H

#include <chrono>
#include <string>

namespace greeting
{

// One HTTP/1.0 request to 127.0.0.1:port, as a scraper makes it.
struct HttpResponse
{
    int status = 0; // 0: no answer
    std::string headers;
    std::string body;
};

// With a pause, the request goes in two halves that far apart, as a scraper
// that is a little slow sends it.
HttpResponse httpRequest(int port, const std::string& method, const std::string& path,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0));

}

#endif
