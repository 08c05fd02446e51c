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
// is told: never, slowly, or at first and then no more. Its receive buffer
// is small (64 KiB), so replies soon wait in the server rather than in the kernel.
// Its threads end with the object, which closes the connection.
class PipeliningCaller
{
public:
    enum class Reading
    {
        Never,       // not one reply
        Slowly,      // 64 KiB a second: progress, but far slower than it asks
        StopsReading // every reply at first, none once a tenth of the requests is answered
    };

    // requests: how many to send in all (0: until the object goes or the
    // server closes the connection).
    PipeliningCaller(int port, Reading reading, std::int64_t requests);
    ~PipeliningCaller();

    PipeliningCaller(const PipeliningCaller&) = delete;
    PipeliningCaller& operator=(const PipeliningCaller&) = delete;

    // Waits until every request is sent, the server has closed the
    // connection, or the timeout passes; true unless the timeout passed.
    bool sent(std::chrono::milliseconds timeout) const;
    std::int64_t requestsSent() const { return _sent; }
    // Whether the server closed (or reset) the connection.
    bool cut() const { return _cut; }

private:
    void write(std::int64_t requests);
    void read(Reading reading, std::int64_t requests);

    RawConnection _connection;
    std::atomic<bool> _ending;
    std::atomic<bool> _done;
    std::atomic<bool> _cut;
    std::atomic<std::int64_t> _sent;
    std::thread _writer;
    std::thread _reader;
};

}

#endif
