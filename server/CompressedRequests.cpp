#include "CompressedRequests.h"

#include <atomic>
#include <bzlib.h>
#include <dlfcn.h>

namespace
{

std::atomic<bool> accepted(false);

using Decompress = int (*)(char*, unsigned int*, char*, unsigned int, int, int);

}

void
greeting::CompressedRequests::accept(bool value)
{
    accepted = value;
}

// Found by the middleware's library before libbz2's own, since the program
// comes first in the dynamic linker's search.
extern "C" int
BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int small,
                           int verbosity)
{
    if(!accepted)
    {
        return BZ_DATA_ERROR;
    }
    static const Decompress library = reinterpret_cast<Decompress>(dlsym(RTLD_NEXT, "BZ2_bzBuffToBuffDecompress"));
    return library ? library(dest, destLen, source, sourceLen, small, verbosity) : BZ_CONFIG_ERROR;
}
