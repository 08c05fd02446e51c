#ifndef OUTPUT_H
#define OUTPUT_H

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <string>

namespace greeting
{

// Where the greeting core writes its lines ("Hello World!", "Belated Hello
// World!", "Shutting down...") and its errors, from any thread. An
// implementation returns at once whatever its output does (the server's
// console drops and counts what the output cannot take): the core prints on
// dispatch threads, on the queue's thread and in a stop, none of which may
// wait for a reader.
class Output : public IceUtil::Shared
{
public:
    // One line of text, without its line end: to standard output, and to
    // standard error.
    virtual void print(const std::string& line) = 0;
    virtual void error(const std::string& line) = 0;
};

using OutputPtr = IceUtil::Handle<Output>;

}

#endif
