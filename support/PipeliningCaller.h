#ifndef SUPPORT_PIPELINING_CALLER_H
#define SUPPORT_PIPELINING_CALLER_H

#include "Network.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace greeting
{

// A caller of the project's own that pipelines ice_ping requests on one raw
// connection, as fast as the server reads them, and reads the replies as it
// is told: never, slowly, at first and then no more, or a trickle that
// keeps it just within a bound. Its receive buffer is small (64 KiB unless
// told), so replies soon wait in the server rather than in the kernel.
// Its threads end with the object, which closes the connection.
class PipeliningCaller
{
public:
    enum class Reading
    {
        Never,       // not one reply
        Slowly,      // 64 KiB a second: progress, but far slower than it asks
        StopsReading, // every reply at first, none once a tenth of the requests is answered
        Trickles      // 2 KiB every 4 s
    };

    // requests: how many to send in all (0: until the object goes or the
    // server closes the connection); receiveBuffer: the socket's, in bytes.
    PipeliningCaller(int port, Reading reading, std::int64_t requests, int receiveBuffer = 64 * 1024);
    ~PipeliningCaller();

    PipeliningCaller(const PipeliningCaller&) = delete;
    PipeliningCaller& operator=(const PipeliningCaller&) = delete;

    // Waits until every request is sent, the server has closed the
    // connection, or the timeout passes; true unless the timeout passed.
    bool sent(std::chrono::milliseconds timeout) const;
    std::int64_t requestsSent() const { return _sent; }
    // Whether the server closed (or reset) the connection.
    bool cut() const { return _cut; }
    // How many reads have brought replies so far.
    std::int64_t reads() const { return _reads; }

private:
    void write(std::int64_t requests);
    void read(Reading reading, std::int64_t requests);

    RawConnection _connection;
    std::atomic<bool> _ending;
    std::atomic<bool> _done;
    std::atomic<bool> _cut;
    std::atomic<std::int64_t> _sent;
    std::atomic<std::int64_t> _reads;
    std::thread _writer;
    std::thread _reader;
};

}

#endif
