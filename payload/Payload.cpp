#include "Payload.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace greeting
{

namespace
{

// The size of a transparent huge page on x86-64 and arm64.
const std::size_t hugePage = 2 * 1024 * 1024;

std::size_t
roundUp(std::size_t n, std::size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

}

Payload::Payload(std::size_t size) :
    _mapping(nullptr),
    _mappingSize(0),
    _data(nullptr),
    _size(size)
{
    if(_size == 0)
    {
        return;
    }

    // Map a huge page more than needed, so that the block can start on a
    // huge-page boundary: only whole, aligned huge pages are backed as such.
    const std::size_t span = roundUp(_size, hugePage);
    _mappingSize = span + hugePage;
    _mapping = mmap(nullptr, _mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(_mapping == MAP_FAILED)
    {
        _mapping = nullptr;
        throw std::bad_alloc();
    }
    const std::uintptr_t start = roundUp(reinterpret_cast<std::uintptr_t>(_mapping), hugePage);
    _data = reinterpret_cast<const Ice::Byte*>(start);

    // Only advice: without huge pages the block is just as zero.
    madvise(reinterpret_cast<void*>(start), span, MADV_HUGEPAGE);
}

Payload::~Payload()
{
    if(_mapping)
    {
        munmap(_mapping, _mappingSize);
    }
}

std::pair<const Ice::Byte*, const Ice::Byte*>
Payload::range() const
{
    return std::make_pair(_data, _data + _size);
}

}
