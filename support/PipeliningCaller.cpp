#include "PipeliningCaller.h"

#include "Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace greeting
{

namespace
{

// Requests written in one go.
const int batchRequests = 10000;

}

PipeliningCaller::PipeliningCaller(int port, Reading reading, std::int64_t requests, int receiveBuffer) :
    _connection(port),
    _ending(false),
    _done(false),
    _cut(false),
    _sent(0),
    _reads(0)
{
    // 64 KiB by default: small, but above two of loopback's 32 KiB segments.
    // With a receive buffer of 4 KiB the kernel drops the server's segments
    // and backs off for seconds, so the caller's replies leave the server
    // slowly.
    setsockopt(_connection.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    wire::Bytes validation;
    if(!wire::receiveMessage(_connection.fd(), validation))
    {
        _cut = true;
        _done = true;
        return;
    }
    _writer = std::thread([this, requests] { write(requests); });
    if(reading != Reading::Never)
    {
        _reader = std::thread([this, reading, requests] { read(reading, requests); });
    }
}

PipeliningCaller::~PipeliningCaller()
{
    _ending = true;
    // Wakes a writer that the server no longer reads, and the reader.
    shutdown(_connection.fd(), SHUT_RDWR);
    if(_writer.joinable())
    {
        _writer.join();
    }
    if(_reader.joinable())
    {
        _reader.join();
    }
}

bool
PipeliningCaller::sent(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!_done && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return _done;
}

void
PipeliningCaller::write(std::int64_t requests)
{
    wire::Bytes batch;
    for(int i = 0; i < batchRequests; ++i)
    {
        const wire::Bytes ping = wire::request("ice_ping", {}, i + 1);
        batch.insert(batch.end(), ping.begin(), ping.end());
    }
    while(!_ending && (requests == 0 || _sent < requests))
    {
        if(!sendAll(_connection.fd(), batch.data(), batch.size()))
        {
            _cut = !_ending.load();
            break;
        }
        _sent += batchRequests;
    }
    _done = true;
}

void
PipeliningCaller::read(Reading reading, std::int64_t requests)
{
    // A ping's reply: the header, the request id and the status.
    const std::int64_t replySize = wire::headerSize + 5;
    const std::int64_t readAtFirst = (requests == 0 ? 100000 : requests / 10) * replySize;
    std::int64_t read = 0;
    std::vector<char> buffer(reading == Reading::Trickles ? 2048 : 64 * 1024);
    while(!_ending)
    {
        if(reading == Reading::StopsReading && read >= readAtFirst)
        {
            return;
        }
        pollfd p = {_connection.fd(), POLLIN, 0};
        if(poll(&p, 1, 100) <= 0)
        {
            continue;
        }
        const ssize_t got = recv(_connection.fd(), buffer.data(), buffer.size(), 0);
        if(got <= 0)
        {
            _cut = got < 0 || !_ending;
            return;
        }
        read += got;
        ++_reads;
        if(reading == Reading::Slowly || reading == Reading::Trickles)
        {
            for(int i = 0; i < (reading == Reading::Slowly ? 10 : 40) && !_ending; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
}

}
