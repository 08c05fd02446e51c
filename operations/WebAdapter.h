#ifndef WEB_ADAPTER_H
#define WEB_ADAPTER_H

#include <Ice/Communicator.h>
#include <Ice/ObjectAdapter.h>
#include <Ice/Properties.h>

#include <string>

namespace greeting
{

// The WebSocket endpoints of Hello.Endpoints on an adapter of their own,
// HelloWeb, with a thread pool of its own, serving the same servant under
// the same identity: whatever a caller sends there (an upgrade request
// whose header never ends, huge or fragmented frames) takes none of the
// threads that the other endpoints' callers are dispatched on. Only where
// Hello.Endpoints lists ws or wss endpoints beside others; a caller sees the
// same endpoints and the same object.
namespace WebAdapter
{

// The adapter's name, whose settings (HelloWeb.*) are the middleware's.
extern const char* const name;

// Before the adapter Hello is made: moves the ws and wss endpoints of
// Hello.Endpoints to HelloWeb.Endpoints, its pool one thread unless
// HelloWeb.ThreadPool.Size says otherwise. Returns the endpoints moved.
std::string separate(const Ice::PropertiesPtr& properties);

// Once Hello is active: HelloWeb, where separate made it, serving what Hello
// serves under "hello", active; null where it did not.
Ice::ObjectAdapterPtr serve(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& hello);

}

}

#endif
