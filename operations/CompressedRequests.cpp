#include "CompressedRequests.h"

#include <atomic>
#include <bzlib.h>
#include <dlfcn.h>

namespace
{

std::atomic<bool> accepted(false);

// Set before the adapter is active, only read afterwards.
greeting::GreetingStatsPtr counted;

using Decompress = int (*)(char*, unsigned int*, char*, unsigned int, int, int);

}

void
greeting::CompressedRequests::accept(bool value, const GreetingStatsPtr& stats)
{
    counted = stats;
    accepted = value;
}

void
greeting::CompressedRequests::stopCounting()
{
    counted = nullptr;
}

bool
greeting::CompressedRequests::interposed()
{
    return dlsym(RTLD_DEFAULT, "BZ2_bzBuffToBuffDecompress") == reinterpret_cast<void*>(&BZ2_bzBuffToBuffDecompress);
}

// Found by the middleware's library before libbz2's own where the program
// exports it, since the program comes first in the dynamic linker's search.
extern "C" int
BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int small,
                           int verbosity)
{
    if(!accepted)
    {
        if(counted)
        {
            counted->refused(greeting::Reason::Compressed);
        }
        return BZ_DATA_ERROR;
    }
    static const Decompress library = reinterpret_cast<Decompress>(dlsym(RTLD_NEXT, "BZ2_bzBuffToBuffDecompress"));
    return library ? library(dest, destLen, source, sourceLen, small, verbosity) : BZ_CONFIG_ERROR;
}
