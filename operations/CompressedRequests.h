#ifndef COMPRESSED_REQUESTS_H
#define COMPRESSED_REQUESTS_H

// Whether the server takes requests that their caller compressed.
//
// A caller may compress a request (an endpoint with -z). A few hundred bytes
// of compressed request then expand to as much as Ice.MessageSizeMax (64 MiB),
// which the middleware decodes: a header field such as the facet, 64 MiB of
// empty strings, becomes some 2 GiB in the server. Greetings gain nothing from
// compression (60,000,000 zero bytes over loopback or a LAN are 19 times
// slower compressed), so by default the server refuses them: the middleware
// then fails the decompression and closes the caller's connection, and the
// refusal is counted in the server's figures, whose warnings say it.
//
// The middleware has no setting for this, and nothing of its public API sees
// a request before it is decompressed (its instrumentation counts the bytes
// received, a dispatch interceptor comes after the header is decoded). It
// decompresses with libbz2's BZ2_bzBuffToBuffDecompress, which this unit
// defines in the program itself, handing on to the library's only when
// accepted. The middleware's library finds it there only where the program
// exports it and comes first in the dynamic linker's search, which rests on
// how the program is linked (server/CMakeLists.txt exports it by name): so
// interposed() asks the dynamic linker, and the server refuses to start
// where it would otherwise serve compressed requests it was told to refuse.
#include "GreetingStats.h"

namespace greeting
{

namespace CompressedRequests
{

// Off until called. Call before the adapter is active; stats, when given,
// counts each refusal and is held until the program ends.
void accept(bool accepted, const GreetingStatsPtr& stats = nullptr);

// Lets go of the stats; once the adapter is no longer active.
void stopCounting();

// Whether the middleware's decompression is this unit's: the function the
// dynamic linker finds first by that name is the one defined here.
bool interposed();

}

}

#endif
