/*
 * Builds and reads Ice protocol messages byte by byte, so that tests control each field
 * themselves. The builders append a body with the put functions and then place a header in front,
 * since the header states the total size. The readers take a whole message, header included, and
 * find their fields by position or by skipping what comes before. Both sides must therefore agree
 * on the order of fields.
 */
#include "Wire.h"

#include "Network.h"

#include <stdexcept>

namespace greeting
{

namespace wire
{

void
putInt(Bytes& b, int32_t v)
{
    for(int i = 0; i < 4; ++i)
    {
        // Lowest byte first: 258 becomes 2, 1, 0, 0. The unsigned cast lets negative values shift
        // as plain bit patterns.
        b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
    }
}

void
putSize(Bytes& b, int32_t size)
{
    // 254 takes one byte; 255 already takes five, because the byte 255 marks that a full int
    // follows.
    if(size < 255)
    {
        b.push_back(static_cast<unsigned char>(size));
    }
    else
    {
        b.push_back(255);
        putInt(b, size);
    }
}

void
putString(Bytes& b, const std::string& s)
{
    putSize(b, static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

Bytes
header(unsigned char type, int32_t size, unsigned char protocolMajor)
{
    // The type lands at offset 8 and the size at offset 10, where messageType() and messageSize()
    // look for them. The size counts these 14 bytes too.
    Bytes b = {'I', 'c', 'e', 'P', protocolMajor, 0, 1, 0, type, 0};
    putInt(b, size);
    return b;
}

Bytes
greeting(int32_t delay, std::size_t payloadSize)
{
    Bytes params;
    putInt(params, delay);
    putSize(params, static_cast<int32_t>(payloadSize));
    // The payload is all zeros. A payload of 300 bytes gives 4 + 5 + 300 = 309 bytes of
    // parameters.
    params.resize(params.size() + payloadSize, 0);
    return params;
}

namespace
{

// Parameters or a result as an encapsulation: its size, its encoding (1.0
// unless told), the bytes.
void
putEncapsulation(Bytes& b, const Bytes& bytes, unsigned char major = 1, unsigned char minor = 0)
{
    // The size includes its own four bytes and the two version bytes, so 10 bytes of parameters
    // are announced as 16.
    putInt(b, static_cast<int32_t>(bytes.size() + 6));
    b.push_back(major);
    b.push_back(minor);
    b.insert(b.end(), bytes.begin(), bytes.end());
}

// A whole message of the given type around body.
Bytes
message(unsigned char type, const Bytes& body)
{
    Bytes m = header(type, static_cast<int32_t>(headerSize + body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// An int as the encoding writes it (little-endian), at p.
int32_t
getInt(const unsigned char* p)
{
    uint32_t v = 0;
    for(int i = 3; i >= 0; --i)
    {
        // Starts at the highest byte, so each shift makes room for the next lower one, undoing
        // putInt().
        v = (v << 8) | p[i];
    }
    return static_cast<int32_t>(v);
}

}

Bytes
request(const std::string& operation, const Bytes& params, int32_t requestId, unsigned char encodingMajor,
        unsigned char encodingMinor)
{
    Bytes body;
    putInt(body, requestId);
    putString(body, "hello"); // identity name
    putString(body, "");      // identity category
    body.push_back(0);        // no facet
    putString(body, operation);
    body.push_back(0);        // mode Normal
    body.push_back(0);        // empty context
    putEncapsulation(body, params, encodingMajor, encodingMinor);
    return message(requestMessage, body);
}

Bytes
reply(int32_t requestId, const Bytes& result)
{
    Bytes body;
    putInt(body, requestId);
    body.push_back(0); // success
    putEncapsulation(body, result);
    return message(replyMessage, body);
}

Bytes
validateConnection()
{
    // This message has no body, so its size is that of the header alone.
    return header(validateConnectionMessage, headerSize);
}

bool
receiveMessage(int fd, Bytes& message)
{
    message.resize(headerSize);
    if(!receiveAll(fd, message.data(), headerSize))
    {
        return false;
    }
    const int32_t size = messageSize(message.data());
    // Also catches negative sizes. A smaller size would make the subtraction in the last line wrap
    // around to a huge length.
    if(size < static_cast<int32_t>(headerSize))
    {
        return false;
    }
    // Growing the vector keeps the header already read, and the body is received right behind it.
    message.resize(static_cast<std::size_t>(size));
    return receiveAll(fd, message.data() + headerSize, message.size() - headerSize);
}

int32_t
requestIdOf(const Bytes& request)
{
    // at() checks the last of the four id bytes, so a message cut short throws std::out_of_range
    // before getInt() reads; the pointer then steps back to the first. Replies carry their id at
    // the same place.
    return getInt(&request.at(headerSize + 3) - 3);
}

namespace
{

// Reads a size as the encoding writes it, at pos, and moves pos past it.
std::size_t
getSize(const Bytes& b, std::size_t& pos)
{
    const unsigned char first = b.at(pos++);
    if(first < 255)
    {
        return first;
    }
    const int32_t size = getInt(&b.at(pos + 3) - 3);
    pos += 4;
    return static_cast<std::size_t>(size);
}

std::string
getString(const Bytes& b, std::size_t& pos)
{
    const std::size_t size = getSize(b, pos);
    if(pos + size > b.size())
    {
        throw std::out_of_range("a string beyond the message");
    }
    const std::string s(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += size;
    return s;
}

}

std::string
operationOf(const Bytes& request)
{
    std::size_t pos = headerSize + 4; // past the request id
    getString(request, pos);          // identity name
    getString(request, pos);          // identity category
    // The facet is a sequence of strings: request() writes none, facetRequest() as many as it is
    // told. Each must be skipped to reach the operation.
    for(std::size_t facets = getSize(request, pos); facets > 0; --facets)
    {
        getString(request, pos);
    }
    return getString(request, pos);
}

Bytes
facetRequest(int32_t count)
{
    Bytes body;
    putInt(body, 1);
    putString(body, "hello");
    putString(body, "");
    putSize(body, count);
    // A zero byte is the size of an empty string, so count zeros make count empty facets.
    body.resize(body.size() + static_cast<std::size_t>(count), 0);
    putString(body, "ice_ping");
    body.push_back(0); // mode Normal
    body.push_back(0); // empty context
    putInt(body, 6);   // an empty encapsulation
    body.push_back(1);
    body.push_back(0);

    Bytes message = header(requestMessage, static_cast<int32_t>(headerSize + body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

unsigned char
messageType(const unsigned char* header)
{
    return header[8];
}

int32_t
messageSize(const unsigned char* header)
{
    return getInt(header + 10);
}

// The length is tested first, so a reply too short to hold a status gives false and nothing is
// read past its end.
bool
replySucceeded(const Bytes& reply)
{
    // Header, request id, then the reply status (0: success).
    return reply.size() > headerSize + 4 && messageType(reply.data()) == replyMessage && reply[headerSize + 4] == 0;
}

}

}
