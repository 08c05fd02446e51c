/*
 * Starts a program with fork and exec, feeds it through a pipe and watches it by polling. Output
 * goes to files rather than pipes, so the child cannot block on a full pipe and the test can read
 * everything again at any time, even after the child has ended. The child is reaped in running
 * alone; wait, signal and the destructor go through it, and it keeps the result in _status, where
 * -1 means not known yet.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

bool
waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is read again on each pass, so text printed before the call counts as well.
    while(occurrences(readFile(path), text) < count)
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string
tempFile(const char* tag)
{
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/greeting-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if(fd < 0)
    {
        throw std::runtime_error("mkstemp failed");
    }
    close(fd);
    return buffer.data();
}

}

std::string
readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int
occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search goes on behind each match, so "aa" is found twice in "aaaa". It moves forward by
    // the length of what, which must not be empty.
    for(std::string::size_type p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    {
        ++n;
    }
    return n;
}

Process::Process(const std::vector<std::string>& argv, const std::string& workingDir) :
    _pid(-1),
    _input(-1),
    _status(-1),
    _outPath(tempFile("out")),
    _errPath(tempFile("err"))
{
    int pipeFds[2];
    if(pipe(pipeFds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }

    // Built before the fork, so that the child has only system calls to make until exec. The
    // pointers refer to the strings in argv, and execv needs the null at the end.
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
        const int out = open(_outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(_errPath.c_str(), O_WRONLY | O_TRUNC);
        if(out < 0 || err < 0 || dup2(pipeFds[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
           chdir(workingDir.c_str()) != 0)
        {
            _exit(127);
        }
        // Among these is the child's own copy of the pipe's write end. If it stayed open,
        // closeInput in the parent would not bring the child the end of its input.
        for(int fd = 3; fd < 1024; ++fd)
        {
            close(fd);
        }
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // that the child has copied from the test.
        _exit(127);
    }
    close(pipeFds[0]);
    _input = pipeFds[1];
    // A child that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

Process::~Process()
{
    closeInput();
    if(running())
    {
        ::kill(_pid, SIGKILL);
        // A killed child stays a zombie until it is reaped, which this wait does.
        wait(std::chrono::seconds(10));
    }
    unlink(_outPath.c_str());
    unlink(_errPath.c_str());
}

void
Process::write(const std::string& text)
{
    std::string::size_type done = 0;
    while(done < text.size())
    {
        // A pipe may take less than it is offered, so done marks where to go on. Once the child no
        // longer reads, the error ends the loop and the rest of the text is dropped.
        const ssize_t n = ::write(_input, text.data() + done, text.size() - done);
        if(n <= 0)
        {
            if(n < 0 && errno == EINTR)
            {
                continue;
            }
            return;
        }
        done += static_cast<std::string::size_type>(n);
    }
}

void
Process::closeInput()
{
    if(_input >= 0)
    {
        close(_input);
        _input = -1;
    }
}

void
Process::signal(int sig)
{
    // This check comes first because the number of a reaped child may already belong to another
    // process.
    if(running())
    {
        ::kill(_pid, sig);
    }
}

bool
Process::running()
{
    // A child can be reaped only once, so later calls answer from the kept status.
    if(_status >= 0)
    {
        return false;
    }
    int status = 0;
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    if(r == _pid)
    {
        // An exit with 3 is kept as 3, and death by SIGKILL, signal 9, as 128 + 9 = 137.
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

int
Process::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(running())
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return _status;
}

std::string
Process::out() const
{
    return readFile(_outPath);
}

std::string
Process::err() const
{
    return readFile(_errPath);
}

bool
Process::waitForOut(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return waitForText(_outPath, text, timeout, count);
}

bool
Process::waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count) const
{
    return waitForText(_errPath, text, timeout, count);
}
