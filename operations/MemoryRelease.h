#ifndef MEMORY_RELEASE_H
#define MEMORY_RELEASE_H

#include <IceUtil/Time.h>
#include <IceUtil/Timer.h>

namespace greeting
{

// Gives the memory that the allocator keeps free back to the system, on a
// timer thread of its own, for the lifetime of the object.
//
// The allocator keeps what a greeting frees for the next one: a 60 MB greeting
// then costs no page faults. After a load (many large requests at once, a
// flood of waiting greetings) that would keep gigabytes that nothing uses.
// So every interval, when more than releaseAbove bytes lie free, they go back
// to the system; the two buffers of a greeting or two stay below that.
class MemoryRelease final
{
public:
    // An interval of zero releases nothing.
    explicit MemoryRelease(IceUtil::Time interval);
    ~MemoryRelease();

    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;

    static constexpr std::size_t releaseAbove = 256 * 1024 * 1024;

private:
    IceUtil::TimerPtr _timer;
};

}

#endif
