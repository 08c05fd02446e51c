#ifndef CLOSING_BOUND_H
#define CLOSING_BOUND_H

#include <Ice/Properties.h>

namespace greeting
{

// How long a caller has to acknowledge that the server closes its
// connection, when the configuration does not say (Ice.Override.CloseTimeout).
//
// When the server stops, the middleware closes every connection in order:
// it sends the caller a close message and waits for the caller to close its
// end. Without a bound of its own for that wait it falls back to the
// endpoint's time-out (10 s on the endpoints we ship, 60 s without -t), so
// one caller that holds its connection open and ignores the close holds the
// whole stop that long, past the server's last resort for a shutdown that
// cannot complete (10 s, which ends with status 1).
//
// 2000 ms: a live caller's middleware acknowledges at once (it reads the
// close message and closes its socket, in milliseconds even on a loaded
// host); 2 s leaves ample room for that, and a caller that ignores the close
// is cut off after it, so a stop still ends in order (status 0) with room to
// spare within the last resort. It is the value config.server ships with.
namespace ClosingBound
{

constexpr const char* setting = "Ice.Override.CloseTimeout";
constexpr int defaultMilliseconds = 2000;

// Sets Ice.Override.CloseTimeout to defaultMilliseconds unless the
// configuration names it. Call on the properties before the communicator is
// made from them.
void applyDefault(const Ice::PropertiesPtr& properties);

}

}

#endif
