#ifndef SCRAPE_SLOTS_H
#define SCRAPE_SLOTS_H

#include <cstddef>
#include <list>

namespace greeting
{

// The metrics page's connections, in the order they came, and which of them
// to give up when all its slots are taken: the oldest one whose request is
// not being answered (it trickles its request in, or idles between two).
// A scraper sends its request at once, so a newcomer takes the place of the
// connection that has held a slot longest without being served, and no number
// of slow connections keeps the scraper out. Used on the page's one thread.
class ScrapeSlots final
{
public:
    struct Connection
    {
        int fd;
        bool answering;
        bool givenUp;
    };

    explicit ScrapeSlots(std::size_t slots) : _slots(slots) {}

    // A connection accepted on fd. Returns its entry (kept until closed) and
    // sets giveUp to the socket of the connection to close now for want of
    // a slot, -1 when there is room.
    Connection* opened(int fd, int& giveUp);

    // Its request is complete and being answered, or its answer is out.
    static void answering(Connection* connection, bool answering) { connection->answering = answering; }

    void closed(Connection* connection);

    // Connections open and not given up.
    std::size_t held() const { return _held; }

private:
    const std::size_t _slots;
    std::list<Connection> _connections; // oldest first
    std::size_t _held = 0;
};

}

#endif
