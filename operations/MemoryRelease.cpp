#include "MemoryRelease.h"

#include <dlfcn.h>
#include <malloc.h>

namespace greeting
{

namespace
{

// tcmalloc's own interface, when the program runs with it (see the build);
// otherwise glibc's.
using NumericProperty = int (*)(const char*, std::size_t*);
using ReleaseFreeMemory = void (*)();

class ReleaseTask final : public IceUtil::TimerTask
{
public:
    ReleaseTask() :
        _property(reinterpret_cast<NumericProperty>(dlsym(RTLD_DEFAULT, "MallocExtension_GetNumericProperty"))),
        _release(reinterpret_cast<ReleaseFreeMemory>(dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory")))
    {
    }

    void runTimerTask() override
    {
        if(_property && _release)
        {
            std::size_t free = 0;
            if(_property("tcmalloc.pageheap_free_bytes", &free) && free > MemoryRelease::releaseAbove)
            {
                _release();
            }
        }
        else
        {
            // glibc returns large blocks at once; this trims what small ones leave.
            malloc_trim(MemoryRelease::releaseAbove);
        }
    }

private:
    const NumericProperty _property;
    const ReleaseFreeMemory _release;
};

}

MemoryRelease::MemoryRelease(IceUtil::Time interval)
{
    if(interval > IceUtil::Time())
    {
        _timer = new IceUtil::Timer;
        _timer->scheduleRepeated(new ReleaseTask, interval);
    }
}

MemoryRelease::~MemoryRelease()
{
    if(_timer)
    {
        _timer->destroy();
    }
}

}
