/*
 * Builds and takes apart messages of the Ice protocol byte by byte, so that a test can exchange
 * them over a plain socket. The builders of requests and replies assemble the body first, because
 * the header in front of it states the length of the whole message. The readers mirror the
 * writers: integers have their lowest byte first, and sizes take one byte or five. The offsets
 * that messageType and messageSize read follow from the layout in header, so these three change
 * together.
 */
#include "Wire.h"

#include "Network.h"

#include <stdexcept>

namespace wire
{

void
putInt(Bytes& b, int32_t v)
{
    for(int i = 0; i < 4; ++i)
    {
        // The shift works on the unsigned value, so negative numbers come out right too: 258 gives
        // 2, 1, 0, 0 and -1 gives four bytes of 255.
        b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
    }
}

void
putSize(Bytes& b, int32_t size)
{
    if(size < 255)
    {
        b.push_back(static_cast<unsigned char>(size));
    }
    else
    {
        // The byte 255 announces a four-byte size, so 254 takes one byte but 255 takes five: 255,
        // 255, 0, 0, 0.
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
    // Magic, protocol version, encoding 1.0, message type and compression status fill ten bytes,
    // so the size starts at offset 10. It counts these 14 header bytes as well.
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
    // With a delay of 0 and a payload of 3 this gives 4 bytes of delay, 1 of size and 3 zeros, 8
    // in all.
    params.resize(params.size() + payloadSize, 0);
    return params;
}

Bytes
request(const std::string& operation, const Bytes& params, int32_t requestId)
{
    Bytes body;
    putInt(body, requestId);
    putString(body, "hello"); // identity name
    putString(body, "");      // identity category
    body.push_back(0);        // no facet
    putString(body, operation);
    body.push_back(0);        // mode Normal
    body.push_back(0);        // empty context
    // The 6 are the size's own four bytes and the two of the encoding, so 8 bytes of parameters
    // are announced as 14.
    putInt(body, static_cast<int32_t>(params.size() + 6)); // encapsulation: its size, encoding 1.0
    body.push_back(1);
    body.push_back(0);
    body.insert(body.end(), params.begin(), params.end());

    Bytes message = header(requestMessage, static_cast<int32_t>(headerSize + body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes
reply(int32_t requestId, const Bytes& result)
{
    Bytes body;
    putInt(body, requestId);
    body.push_back(0); // success
    putInt(body, static_cast<int32_t>(result.size() + 6));
    body.push_back(1);
    body.push_back(0);
    body.insert(body.end(), result.begin(), result.end());

    Bytes message = header(replyMessage, static_cast<int32_t>(headerSize + body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes
validateConnection()
{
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
    // A size of 2^31 or more reads as negative and is turned down here too. Without this check the
    // subtraction below would wrap round to a huge length.
    if(size < static_cast<int32_t>(headerSize))
    {
        return false;
    }
    message.resize(static_cast<std::size_t>(size));
    return receiveAll(fd, message.data() + headerSize, message.size() - headerSize);
}

int32_t
requestIdOf(const Bytes& request)
{
    uint32_t id = 0;
    for(int i = 3; i >= 0; --i)
    {
        // at throws std::out_of_range when the message ends before its request id does.
        id = (id << 8) | request.at(headerSize + i);
    }
    return static_cast<int32_t>(id);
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
    uint32_t size = 0;
    for(int i = 3; i >= 0; --i)
    {
        size = (size << 8) | b.at(pos + i);
    }
    pos += 4;
    return size;
}

std::string
getString(const Bytes& b, std::size_t& pos)
{
    const std::size_t size = getSize(b, pos);
    // Checked before the copy, because iterators are not checked against the end as at is.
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
    // In a message made by request, pos goes from 18 past "hello" to 24, past the empty category
    // to 25 and past the facet count to 26, where the operation starts.
    std::size_t pos = headerSize + 4; // past the request id
    getString(request, pos);          // identity name
    getString(request, pos);          // identity category
    for(std::size_t facets = getSize(request, pos); facets > 0; --facets)
    {
        getString(request, pos);
    }
    return getString(request, pos);
}

unsigned char
messageType(const unsigned char* header)
{
    return header[8];
}

int32_t
messageSize(const unsigned char* header)
{
    uint32_t size = 0;
    for(int i = 3; i >= 0; --i)
    {
        size = (size << 8) | header[10 + i];
    }
    return static_cast<int32_t>(size);
}

// The length is tested first because the reads after it are unchecked: the status is the 19th
// byte, so a shorter reply counts as not succeeded.
bool
replySucceeded(const Bytes& reply)
{
    // Header, request id, then the reply status (0: success).
    return reply.size() > headerSize + 4 && messageType(reply.data()) == replyMessage && reply[headerSize + 4] == 0;
}

}
