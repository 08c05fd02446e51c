#include "ScrapeSlots.h"

namespace greeting
{

ScrapeSlots::Connection*
ScrapeSlots::opened(int fd, int& giveUp)
{
    _connections.push_back({fd, false, false});
    Connection* const added = &_connections.back();
    ++_held;
    giveUp = -1;
    if(_held > _slots)
    {
        // The newcomer itself when every other connection is being answered.
        for(Connection& c : _connections)
        {
            if(!c.answering && !c.givenUp)
            {
                c.givenUp = true;
                --_held;
                giveUp = c.fd;
                break;
            }
        }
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
