#ifndef CONSOLE_H
#define CONSOLE_H

#include "Output.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Thread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace greeting
{

// The server's standard output and standard error: every line the server
// prints goes through here, from any thread.
//
// Printing never waits for the output. A line is written at once when the
// output takes it (so a greeting's line is out before its answer leaves);
// otherwise it waits in a bounded buffer that the console's own thread writes
// out as the output takes it. When that buffer is full, the line is dropped
// and counted. Once the output takes lines again, the count is reported on
// standard error; so is what is still dropped at close(). Lines are written
// whole and in order, each stream on its own.
//
// So an output that nobody reads (a full pipe, a terminal held with Ctrl-S)
// holds no dispatch thread, no work queue and no stop.
class Console final : public Output
{
public:
    enum Stream
    {
        Out = 0,
        Err = 1
    };

    // Writes to the descriptors out and err, which the console does not own.
    // program begins the console's own reports ("<program>: ...").
    // capacity: the bytes that may wait for each stream.
    Console(const std::string& program, int out = 1, int err = 2, std::size_t capacity = 64 * 1024);
    ~Console() override;

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of text, without its line end.
    void print(const std::string& line) override { put(Out, line + "\n"); }
    void error(const std::string& line) override { put(Err, line + "\n"); }

    // Text that holds whole lines, each with its line end.
    void put(Stream stream, const std::string& text);

    // Lines dropped from a stream so far, and from both.
    std::uint64_t dropped(Stream stream);
    std::uint64_t dropped() { return dropped(Out) + dropped(Err); }

    // Writes out what waits, for at most grace, then ends the console's
    // thread and reports on standard error what could not be written. Lines
    // printed afterwards are written only if the output takes them at once.
    // Never waits longer than grace and a moment; later calls change nothing.
    void close(std::chrono::milliseconds grace = std::chrono::seconds(1));

private:
    class Writer;
    friend class Writer;

    struct Sink
    {
        int fd;                  // as given; not owned
        int nonBlocking;         // the same output, opened anew without blocking; owned, or -1
        bool socket;             // a socket: written with send() that does not block
        bool regular;            // a file, which takes every write at once
        std::string pending;     // taken, not yet written
        bool writing = false;    // the writer thread writes the front of pending, unlocked
        std::uint64_t dropped = 0;    // in all
        std::uint64_t unreported = 0; // of those, not yet reported
        bool failed = false;     // the output is gone (closed, broken): every line is dropped
    };

    // The writer thread's body.
    void drain();

    // Writes what the output takes without waiting; returns the bytes written
    // or -1 when the output will never take anything again.
    static long writeNow(const Sink& sink, const char* data, std::size_t size, int waitMs);

    // With _monitor held.
    void accept(Sink& sink, const std::string& text);
    void reportDropped(Stream stream);
    std::string droppedReport(Stream stream) const;
    bool idle() const;

    const std::string _program;
    const std::size_t _capacity;

    // Guards everything below. Held only for writes that cannot block.
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    Sink _sinks[2];
    bool _closed;
    IceUtil::ThreadPtr _writer;
};

using ConsolePtr = IceUtil::Handle<Console>;

}

#endif
