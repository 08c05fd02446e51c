#ifndef PAYLOAD_H
#define PAYLOAD_H

#include <Ice/Config.h>

#include <cstddef>
#include <utility>

namespace greeting
{

// Every greeting carries this many zero bytes.
constexpr std::size_t greetingPayloadSize = 60000000;

// A fresh block of zero bytes, owned for its lifetime.
//
// The block is mapped afresh from the kernel, which hands out zero-filled
// memory without our writing a byte of it; with transparent huge pages
// advised on a block aligned to them, reading it maps the kernel's shared
// zero page 2 MiB at a time.
// A greeting's payload thus costs a few system calls instead of zeroing
// and faulting in 60,000,000 bytes on every pass.
class Payload final
{
public:
    // Throws std::bad_alloc when the memory cannot be had.
    explicit Payload(std::size_t size);
    ~Payload();

    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // The bytes in the array form that the greeting takes.
    std::pair<const Ice::Byte*, const Ice::Byte*> range() const;

private:
    void* _mapping;
    std::size_t _mappingSize;
    const Ice::Byte* _data;
    std::size_t _size;
};

}

#endif
