/*
 * Starts a program with its input on a pipe and its output and error in files of a temporary
 * folder, which the out and err methods read back at any time. The child's end is noticed by
 * polling: running() reaps it and records the status, and wait(), signal() and the destructor all
 * go through running().
 */
#include "Process.h"

#include "Wait.h"

#include "Text.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace greeting
{

namespace
{

bool
waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout, int count)
{
    // Reads the whole file anew at each poll, so text printed before the call counts too.
    return waitUntil([&] { return occurrences(readFile(path), text) >= count; }, timeout);
}

}

Process::Process(const std::vector<std::string>& argv, const std::string& workingDir, const Streams& streams) :
    _pid(-1),
    _input(-1),
    _status(-1)
{
    // The child opens both files without O_CREAT, so they are made before the fork.
    const std::string outPath = _output.write("out", "");
    const std::string errPath = _output.write("err", "");
    int pipeFds[2];
    if(pipe(pipeFds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }

    // The pointers borrow argv's strings; execv needs the null at the end.
    std::vector<char*> args;
    for(const auto& a : argv)
    {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    _pid = fork();
    if(_pid < 0)
    {
        throw std::runtime_error("fork failed");
    }
    if(_pid == 0)
    {
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        // The first step that fails ends the child with 127, the same status as a failed execv.
        // With streams.output given, standard output goes there and the out file stays empty.
        if(out < 0 || err < 0 || dup2(pipeFds[0], 0) < 0 || dup2(streams.output >= 0 ? streams.output : out, 1) < 0 ||
           dup2(err, 2) < 0 || chdir(workingDir.c_str()) != 0)
        {
            _exit(127);
        }
        // Closed only after the dup2 calls, which would otherwise open these descriptors again.
        const bool closed[] = {streams.closedInput, streams.closedOutput, streams.closedError};
        for(int fd = 0; fd < 3; ++fd)
        {
            if(closed[fd])
            {
                close(fd);
            }
        }
        // This includes the child's copy of the pipe's write end: holding it, the child would
        // never see the end of its own input.
        for(int fd = 3; fd < 1024; ++fd)
        {
            close(fd);
        }
        execv(args[0], args.data());
        // _exit skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    close(pipeFds[0]);
    _input = pipeFds[1];
    // A child that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

Process::~Process()
{
    // The input closes first; a child still running is then killed and reaped, so it does not stay
    // a zombie.
    closeInput();
    if(running())
    {
        ::kill(_pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

bool
writeAll(int fd, const std::string& text)
{
    std::string::size_type done = 0;
    while(done < text.size())
    {
        // A pipe may take only part of the text, so the loop goes on from what was written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if(n <= 0)
        {
            if(n < 0 && errno == EINTR)
            {
                continue;
            }
            return false;
        }
        done += static_cast<std::string::size_type>(n);
    }
    return true;
}

void
Process::write(const std::string& text)
{
    writeAll(_input, text);
}

void
Process::closeInput()
{
    if(_input >= 0)
    {
        close(_input);
        // The -1 makes a second call, such as the destructor's, do nothing.
        _input = -1;
    }
}

void
Process::signal(int sig)
{
    if(running())
    {
        ::kill(_pid, sig);
    }
}

bool
Process::running()
{
    // A reaped child's number may pass to another process, so it is neither waited for nor
    // signalled again.
    if(_status >= 0)
    {
        return false;
    }
    int status = 0;
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    if(r == _pid)
    {
        // An exit with 3 gives 3, a death by SIGKILL (9) gives 137; neither is negative, so -1 can
        // mean no status yet.
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

int
Process::wait(std::chrono::milliseconds timeout)
{
    // On a timeout this returns -1 and leaves the child running.
    return waitUntil([this] { return !running(); }, timeout, std::chrono::milliseconds(5)) ? _status : -1;
}

std::string
Process::out() const
{
    return readFile(_output.path() + "/out");
}

std::string
Process::err() const
{
    return readFile(_output.path() + "/err");
}

bool
Process::waitForOut(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return waitForText(_output.path() + "/out", text, timeout, count);
}

bool
Process::waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return waitForText(_output.path() + "/err", text, timeout, count);
}

long
Process::residentKiB() const
{
    std::ifstream status(("/proc/" + std::to_string(_pid) + "/status").c_str());
    std::string line;
    while(std::getline(status, line))
    {
        if(line.compare(0, 6, "VmRSS:") == 0)
        {
            // stol skips the blanks and stops at the unit: "VmRSS: 5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    throw std::runtime_error("no resident memory known for process " + std::to_string(_pid));
}

std::chrono::microseconds
Process::cpuTime() const
{
    const std::optional<std::chrono::microseconds> used = cpuTimeOf(_pid);
    if(!used)
    {
        throw std::runtime_error("no processor time known for process " + std::to_string(_pid));
    }
    return *used;
}

std::optional<std::chrono::microseconds>
cpuTimeOf(int pid)
{
    // The kernel's own count for the whole process, threads that have ended
    // included, in nanoseconds: /proc/PID/stat has the same time only in
    // clock ticks of 10 ms, too coarse for a figure of a few hundred ms.
    clockid_t clock;
    timespec used = {};
    if(clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
    {
        return std::nullopt;
    }
    // The cast drops what is below a microsecond: 1 s and 234567890 ns give 1234567.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(used.tv_sec) +
                                                                 std::chrono::nanoseconds(used.tv_nsec));
}

}
