#ifndef START_UP_H
#define START_UP_H

#include <string>

// What both programs do and check as they start.

namespace greeting
{

// Puts /dev/null on any of the standard input, output and error that a
// launcher left closed. Must run before anything opens a descriptor: the
// middleware would otherwise take 0, 1 or 2 for its own, and our console
// reads and writes would go to it.
void openClosedStandardStreams();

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
