#ifndef SUPPORT_WIRE_H
#define SUPPORT_WIRE_H

#include <cstdint>
#include <string>
#include <vector>

namespace greeting
{

// Messages of the middleware's protocol (1.0, encoding 1.0) written byte by
// byte, for callers that must send what no proxy would, or that must cost as
// little as a raw socket does.
namespace wire
{

using Bytes = std::vector<unsigned char>;

// Every message starts with a header of this size; its last four bytes are
// the size of the whole message.
const std::size_t headerSize = 14;

enum MessageType : unsigned char
{
    requestMessage = 0,
    replyMessage = 2,
    validateConnectionMessage = 3,
    closeConnectionMessage = 4,
};

void putInt(Bytes& b, int32_t v);

// A size as the encoding writes it: one byte below 255, else 255 and an int.
void putSize(Bytes& b, int32_t size);

void putString(Bytes& b, const std::string& s);

// A message header: magic, protocol 1.0, encoding 1.0, type, no compression, size.
Bytes header(unsigned char type, int32_t size, unsigned char protocolMajor = 1);

// The parameters of sayHello: the delay, then payloadSize zero bytes.
Bytes greeting(int32_t delay, std::size_t payloadSize);

// A whole two-way request message for operation on the object "hello" with
// the given parameter bytes, in an encapsulation of the encoding
// encodingMajor.encodingMinor (1.0 unless told).
Bytes request(const std::string& operation, const Bytes& params, int32_t requestId = 1,
              unsigned char encodingMajor = 1, unsigned char encodingMinor = 0);

// A reply of success to requestId, with the given result bytes.
Bytes reply(int32_t requestId, const Bytes& result);

// A connection's validation, which is also the middleware's heartbeat.
Bytes validateConnection();

// Reads one whole message from fd into message; false when the peer went
// away first or sent a header that cannot be one.
bool receiveMessage(int fd, Bytes& message);

// In a whole request message: its request id and its operation's name.
int32_t requestIdOf(const Bytes& request);
std::string operationOf(const Bytes& request);

// An ice_ping request whose facet is a sequence of count empty strings: one
// byte each on the wire, a string object each once the middleware decodes
// the request.
Bytes facetRequest(int32_t count);

// What a header says: the type and the size of its whole message.
unsigned char messageType(const unsigned char* header);
int32_t messageSize(const unsigned char* header);

// In a whole reply message: whether its reply status says success.
bool replySucceeded(const Bytes& reply);

}

}

#endif
