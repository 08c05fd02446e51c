#ifndef SCRAPE_SLOTS_H
#define SCRAPE_SLOTS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

namespace greeting
{

// The metrics page's connections, and which of them to give up when all its
// slots are taken: the one not being answered that has achieved least, by
// the bytes it has sent for each second it has held its slot (a young one's
// counted over one second at least). A scraper sends its request at once,
// or in a few pieces close together, and so outranks any number of
// connections that trickle theirs in a byte at a time: those give way to one
// another, and to a newcomer. Among equals, the oldest goes first. The
// newest connections (the last `newest` accepted) go only when no older one
// can: their request may be on its way. A scraper's comes within a round
// trip, while tricklers that came back soon have newer ones behind them and
// go first, having sent nothing. (Counted in connections, not time: the
// tricklers given up come back faster than any grace in time lets them age.)
// Used on the page's one thread.
class ScrapeSlots final
{
public:
    using Clock = std::chrono::steady_clock;
    // The bytes a connection's caller has sent so far, by its socket.
    using Received = std::function<std::uint64_t(int fd)>;

    struct Connection
    {
        int fd;
        Clock::time_point opened;
        bool answering;
        bool givenUp;
    };

    ScrapeSlots(std::size_t slots, std::size_t newest, Received received) :
        _slots(slots), _newest(newest), _received(std::move(received))
    {
    }

    // A connection accepted on fd at now. Returns its entry (kept until
    // closed) and sets giveUp to the socket of the connection to close now
    // for want of a slot, -1 when there is room. The newcomer itself is given
    // up only when every other connection is being answered.
    Connection* opened(int fd, Clock::time_point now, int& giveUp);

    // Its request is complete and being answered, or its answer is out.
    static void answering(Connection* connection, bool answering) { connection->answering = answering; }

    void closed(Connection* connection);

    // Connections open and not given up.
    std::size_t held() const { return _held; }

private:
    const std::size_t _slots;
    const std::size_t _newest;
    const Received _received;
    std::list<Connection> _connections; // oldest first
    std::size_t _held = 0;
};

}

#endif
