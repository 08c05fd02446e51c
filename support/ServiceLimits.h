#ifndef TESTS_SUPPORT_SERVICE_LIMITS_H
#define TESTS_SUPPORT_SERVICE_LIMITS_H

#include "Programs.h"

#include <memory>
#include <sys/resource.h>

namespace greeting
{

// The limits that the service unit puts on the server, read from the unit
// itself (deploy/systemd/greeting-service.service.in), so that the tests and
// benchmarks try the server as it ships.

// LimitAS, in bytes.
rlim_t unitAddressSpace();

// The server, ready for calls, with its address space limited to limit
// bytes, as the unit's LimitAS does. The limit is the child's alone: this
// process holds it only while the child starts.
std::unique_ptr<ServerProgram> serverWithAddressSpace(const Layers& layers, rlim_t limit);

}

#endif
