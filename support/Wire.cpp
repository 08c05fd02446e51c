#include "Wire.h"

namespace greeting
{

namespace wire
{

void
putInt(Bytes& b, int32_t v)
{
    for(int i = 0; i < 4; ++i)
    {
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
    putInt(body, static_cast<int32_t>(params.size() + 6)); // encapsulation: its size, encoding 1.0
    body.push_back(1);
    body.push_back(0);
    body.insert(body.end(), params.begin(), params.end());

    Bytes message = header(requestMessage, static_cast<int32_t>(headerSize + body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes
facetRequest(int32_t count)
{
    Bytes body;
    putInt(body, 1);
    putString(body, "hello");
    putString(body, "");
    putSize(body, count);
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
    uint32_t size = 0;
    for(int i = 3; i >= 0; --i)
    {
        size = (size << 8) | header[10 + i];
    }
    return static_cast<int32_t>(size);
}

bool
replySucceeded(const Bytes& reply)
{
    // Header, request id, then the reply status (0: success).
    return reply.size() > headerSize + 4 && messageType(reply.data()) == replyMessage && reply[headerSize + 4] == 0;
}

}

}
