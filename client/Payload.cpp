/*
 * Holds one block of zeroed, private memory from mmap for its lifetime and hands it out as a byte
 * range.
 */
#include "Payload.h"

#include <new>
#include <sys/mman.h>

Payload::Payload(std::size_t size) :
    _data(0),
    _size(size)
{
    // mmap refuses a length of 0, so an empty payload keeps a null pointer and has nothing to
    // unmap later.
    if(_size == 0)
    {
        return;
    }
    _data = mmap(0, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(_data == MAP_FAILED)
    {
        _data = 0;
        throw std::bad_alloc();
    }
    // Only advice: without huge pages the block is just as zero.
    madvise(_data, _size, MADV_HUGEPAGE);
}

Payload::~Payload()
{
    if(_data)
    {
        munmap(_data, _size);
    }
}

std::pair<const Ice::Byte*, const Ice::Byte*>
Payload::range() const
{
    const Ice::Byte* first = static_cast<const Ice::Byte*>(_data);
    return std::make_pair(first, first + _size);
}
