#ifndef ACCEPTED_SOCKETS_H
#define ACCEPTED_SOCKETS_H

#include <Ice/ObjectAdapter.h>

#include <set>
#include <vector>

namespace greeting
{

// The connections the server's adapters accepted, as the system holds them:
// sockets of this process whose local port is one that an adapter listens
// on. The middleware lists no adapter's connections, and those still in
// their handshake (a WebSocket upgrade request whose header never ends)
// have not reached any observer; only their sockets can be found.
namespace AcceptedSockets
{

// The ports that the adapters listen on.
std::set<int> portsOf(const std::vector<Ice::ObjectAdapterPtr>& adapters);

// Shuts every accepted socket on those ports down, both ways: the
// middleware's next read or write on it fails, and it closes the
// connection, whatever the connection was doing. Returns how many. Only
// for the stop, once the close's bound is over: the sockets stay the
// middleware's, which closes them.
int cut(const std::set<int>& ports);

// Bounds how long what the server sent on each accepted socket on those
// ports may stay unacknowledged (TCP_USER_TIMEOUT): beyond, the system
// closes the connection, and the middleware's next read or write on it
// fails. A caller whose link was cut, or whose host vanished, acknowledges
// nothing, while the server's heartbeats and replies keep the connection
// busy; the middleware alone would keep it open for many minutes. Sockets
// that have the bound already are left as they are.
void boundUnacknowledged(const std::set<int>& ports, int milliseconds);

}

}

#endif
