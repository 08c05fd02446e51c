#ifndef START_UP_H
#define START_UP_H

#include <Ice/Properties.h>

#include <string>
#include <vector>

// What both programs do and check as they start.

namespace greeting
{

// Puts /dev/null on any of the standard input, output and error that a
// launcher left closed. Must run before anything opens a descriptor: the
// middleware would otherwise take 0, 1 or 2 for its own, and our console
// reads and writes would go to it.
void openClosedStandardStreams();

// What a program says of each setting under prefix ("Greeting.") that is
// none of known, a misspelt one most likely, in the properties' order:
// "unknown setting NAME ignored". The program goes on without it.
std::vector<std::string> unknownSettingWarnings(const Ice::PropertiesPtr& properties, const std::string& prefix,
                                                const std::vector<std::string>& known);

// A start-up failure: one line on standard error, a program name, ": " and
// the problem. The name is the application frame's
// (Ice::Application::appName()) unless the caller gives one.
void reportStartUpFailure(const std::string& problem);
void reportStartUpFailure(const std::string& program, const std::string& problem);

// The check both programs make before anything else: no argument is left
// beyond the middleware's own options. Reports a failure and returns false.
// (The size limit is the server's to check: it alone receives greetings.)
bool startUpChecksPass(int argc);

}

#endif
