#include "ScrapeSlots.h"

namespace greeting
{

ScrapeSlots::Connection*
ScrapeSlots::opened(int fd, Clock::time_point now, int& giveUp)
{
    giveUp = -1;
    Connection* lowest = nullptr;
    if(_held >= _slots)
    {
        // The lowest rate, bytes over the time held (one second at least, so
        // that a byte just sent counts no more than a byte a second):
        // compared as bytes(a) * held(b) < bytes(b) * held(a). A connection
        // accepted a moment ago may not have sent its request yet, though it
        // sends it at once: the last ones accepted go only when no older one
        // can.
        std::uint64_t lowestBytes = 0;
        std::uint64_t lowestHeld = 1;
        Connection* youngest = nullptr;
        const std::size_t older = _connections.size() > _newest ? _connections.size() - _newest : 0;
        std::size_t position = 0;
        for(Connection& c : _connections)
        {
            if(c.answering || c.givenUp)
            {
                ++position;
                continue;
            }
            if(position++ >= older)
            {
                youngest = youngest ? youngest : &c;
                continue;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.opened).count();
            const std::uint64_t bytes = _received(c.fd);
            const std::uint64_t held = ms > 1000 ? static_cast<std::uint64_t>(ms) : 1000;
            if(!lowest || bytes * lowestHeld < lowestBytes * held)
            {
                lowest = &c;
                lowestBytes = bytes;
                lowestHeld = held;
                if(bytes == 0)
                {
                    break; // none achieved less, and this one is the oldest such
                }
            }
        }
        lowest = lowest ? lowest : youngest;
    }
    _connections.push_back({fd, now, false, false});
    Connection* const added = &_connections.back();
    ++_held;
    if(_held > _slots)
    {
        // The newcomer itself when every other connection is being answered.
        lowest = lowest ? lowest : added;
        lowest->givenUp = true;
        --_held;
        giveUp = lowest->fd;
    }
    return added;
}

void
ScrapeSlots::closed(Connection* connection)
{
    if(!connection->givenUp)
    {
        --_held;
    }
    _connections.remove_if([connection](const Connection& c) { return &c == connection; });
}

}
