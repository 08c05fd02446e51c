#ifndef SUPPORT_PROCESS_H
#define SUPPORT_PROCESS_H

#include "TempDir.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace greeting
{

// Writes all of text to the descriptor fd; false when the reader has gone.
bool writeAll(int fd, const std::string& text);

// How a child's standard streams are set up. By default its input is a pipe
// from the test and its output and error are collected in files. A stream
// may instead be left closed, as some launchers leave them, and the output
// may go to a descriptor of the test's (a pipe that nobody reads).
struct Streams
{
    bool closedInput = false;
    bool closedOutput = false;
    bool closedError = false;
    int output = -1;
};

// A child process with its standard streams as Streams says. The destructor
// kills and reaps it if it still runs, so no test leaves a process behind.
class Process
{
public:
    Process(const std::vector<std::string>& argv, const std::string& workingDir, const Streams& streams = Streams());
    ~Process();

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return _pid; }

    void write(const std::string& text);
    void closeInput();
    void signal(int sig);

    // The exit status (or 128 + signal number when killed by a signal), or -1
    // when the process has not ended within the timeout.
    int wait(std::chrono::milliseconds timeout);
    bool running();

    std::string out() const;
    std::string err() const;

    // Waits until standard output (error) holds text at least count times.
    bool waitForOut(const std::string& text, std::chrono::milliseconds timeout, int count = 1) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count = 1) const;

    // Resident memory, in KiB.
    long residentKiB() const;

    // Processor time used so far, user and system, by all its threads.
    std::chrono::microseconds cpuTime() const;

private:
    TempDir _output;
    int _pid;
    int _input;
    int _status;
};

// Processor time used so far, user and system, by all the threads of the
// process pid; nothing when there is no such process (any more).
std::optional<std::chrono::microseconds> cpuTimeOf(int pid);

}

#endif
