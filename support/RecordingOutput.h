#ifndef SUPPORT_RECORDING_OUTPUT_H
#define SUPPORT_RECORDING_OUTPUT_H

#include "Output.h"

#include <IceUtil/Mutex.h>

#include <string>

namespace greeting
{

// The greeting core's output as a test reads it: every line printed, each
// with its line end, on standard output and standard error apart. One that
// takes nothing (takeNothing()) drops every line from then on, as the
// server's console does when nobody reads its output; like every output, it
// returns at once.
class RecordingOutput final : public Output
{
public:
    void print(const std::string& line) override { add(_out, line); }
    void error(const std::string& line) override { add(_err, line); }

    void takeNothing()
    {
        IceUtil::Mutex::Lock lock(_mutex);
        _takesNothing = true;
    }

    // All printed so far, to standard output and to standard error.
    std::string out() const
    {
        IceUtil::Mutex::Lock lock(_mutex);
        return _out;
    }

    std::string err() const
    {
        IceUtil::Mutex::Lock lock(_mutex);
        return _err;
    }

private:
    void add(std::string& stream, const std::string& line)
    {
        IceUtil::Mutex::Lock lock(_mutex);
        if(!_takesNothing)
        {
            stream += line + "\n";
        }
    }

    IceUtil::Mutex _mutex;
    bool _takesNothing = false;
    std::string _out;
    std::string _err;
};

using RecordingOutputPtr = IceUtil::Handle<RecordingOutput>;

}

#endif
