#ifndef START_UP_H
#define START_UP_H

#include <Ice/Properties.h>

#include <cstddef>
#include <string>

// What both programs do and check as they start.

// Every greeting carries this many zero bytes.
constexpr std::size_t greetingPayloadSize = 60000000;

// Puts /dev/null on any of the standard input, output and error that a
// launcher left closed. Must run before anything opens a descriptor: the
// middleware would otherwise take 0, 1 or 2 for its own, and our console
// reads and writes would go to it.
void openClosedStandardStreams();

// Why the configured Ice.MessageSizeMax cannot carry a greeting request to the
// server, or an empty string when it can. The limit applies only to what a
// program receives, so only the server checks it. The middleware only warns
// about a value it cannot read and falls back to 1 MiB, with which every
// greeting fails.
std::string messageSizeProblem(const Ice::PropertiesPtr& properties);

#endif
