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
// The middleware has no setting for this. It decompresses with libbz2's
// BZ2_bzBuffToBuffDecompress, which this unit defines in the program itself,
// ahead of the library's, handing on to the library's only when accepted.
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

}

}

#endif
