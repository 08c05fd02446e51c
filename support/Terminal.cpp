/*
 * Runs an interactive bash behind a pseudo-terminal, whose near end is _master. Output is gathered
 * only on demand: screen(), waitFor(), waitForShell() and hangUp() drain what is ready into
 * _screen, which only grows. hangUp() sets _master to -1, after which typing and reading do
 * nothing. Destruction hangs up, gives the shell time to end, kills it if it has not, and then
 * kills what /proc still lists in its session.
 */
#include "Terminal.h"

#include "Wait.h"

#include "Process.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace greeting
{

namespace
{

// The processes of a session.
std::vector<pid_t>
sessionMembers(pid_t session)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    for(dirent* e = proc ? readdir(proc) : nullptr; e; e = readdir(proc))
    {
        // Only a process's folder is named by a number ("self" is not).
        if(!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
        {
            continue;
        }
        const std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
        // The command's name is in parentheses and may hold spaces or ')' itself, so the last ')'
        // ends it: "12 (a) b) S 1 12 12" leaves "S 1 12 12", session 12. There is none when the
        // process ended before its file was read.
        const auto end = stat.rfind(')');
        if(end == std::string::npos)
        {
            continue;
        }
        // After the command's name: state, parent, group, session.
        std::istringstream fields(stat.substr(end + 1));
        char state;
        pid_t parent, group, sid;
        if(fields >> state >> parent >> group >> sid && sid == session)
        {
            found.push_back(std::stoi(e->d_name));
        }
    }
    if(proc)
    {
        closedir(proc);
    }
    return found;
}

}

Terminal::Terminal(const std::string& workingDir, const std::vector<std::string>& environment) :
    _shell(-1),
    _master(-1),
    _reaped(false)
{
    // Built before the fork, so that the child need not allocate memory between fork and exec,
    // where another thread's lock could be held for good.
    std::vector<char*> env;
    for(char** e = environ; *e; ++e)
    {
        const std::string entry(*e);
        bool replaced = false;
        for(const auto& given : environment)
        {
            // The '=' stays part of the name, so that "PATH=/x" replaces "PATH=/bin" but not
            // "PATHS=1".
            const auto name = given.substr(0, given.find('=') + 1);
            replaced = replaced || entry.compare(0, name.size(), name) == 0;
        }
        if(!replaced)
        {
            env.push_back(*e);
        }
    }
    for(const auto& e : environment)
    {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);

    const char* const argv[] = {"/bin/bash", "--norc", "--noprofile", "-i", nullptr};
    _shell = forkpty(&_master, nullptr, nullptr, nullptr);
    if(_shell < 0)
    {
        throw std::runtime_error("forkpty failed");
    }
    if(_shell == 0)
    {
        // 0 to 2 are the new terminal; inherited descriptors above them would otherwise stay open
        // in the shell and its jobs.
        for(int fd = 3; fd < 1024; ++fd)
        {
            close(fd);
        }
        if(chdir(workingDir.c_str()) != 0)
        {
            _exit(127);
        }
        execve(argv[0], const_cast<char* const*>(argv), env.data());
        _exit(127);
    }
}

Terminal::~Terminal()
{
    hangUp();
    if(!waitForShell(waitBound))
    {
        ::kill(_shell, SIGKILL);
        waitForShell(std::chrono::seconds(10));
    }
    // forkpty makes the shell a session leader, so its pid is the session's id. Jobs in process
    // groups of their own still carry that id.
    for(pid_t pid : sessionMembers(_shell))
    {
        ::kill(pid, SIGKILL);
    }
}

void
Terminal::type(const std::string& text)
{
    if(_master >= 0)
    {
        writeAll(_master, text);
    }
}

void
Terminal::readAvailable()
{
    char buffer[4096];
    while(_master >= 0)
    {
        pollfd p = {_master, POLLIN, 0};
        // A timeout of 0 only asks, so the read below does not block when nothing has been
        // printed.
        if(poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        {
            return;
        }
        const ssize_t n = read(_master, buffer, sizeof(buffer));
        if(n <= 0)
        {
            return;
        }
        _screen.append(buffer, static_cast<std::string::size_type>(n));
    }
}

const std::string&
Terminal::screen()
{
    readAvailable();
    return _screen;
}

bool
Terminal::waitFor(const std::string& text, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return screen().find(text) != std::string::npos; }, timeout, std::chrono::milliseconds(20));
}

void
Terminal::hangUp()
{
    if(_master >= 0)
    {
        // Output still unread would be lost with the descriptor, so it is taken first.
        readAvailable();
        close(_master);
        _master = -1;
    }
}

bool
Terminal::waitForShell(std::chrono::milliseconds timeout)
{
    return waitUntil(
        [this] {
            // Draining at each look keeps a shell with much to print from blocking on a full
            // terminal buffer and so never ending.
            readAvailable();
            int status = 0;
            // waitpid gives 0 while the shell runs. Once it is reaped its pid may be used again,
            // so _reaped stops further calls; a failed call also counts as ended.
            const pid_t r = _reaped ? _shell : waitpid(_shell, &status, WNOHANG);
            _reaped = r == _shell || r < 0;
            return _reaped;
        },
        timeout);
}

}
