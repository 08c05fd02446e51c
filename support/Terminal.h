#ifndef TESTS_TERMINAL_H
#define TESTS_TERMINAL_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace greeting
{

// An interactive shell on a terminal of its own, as a user has it in a
// terminal window: the shell leads a new session whose controlling terminal
// is a fresh pseudo-terminal, and runs with job control. hangUp() does what
// closing the window does. The destructor hangs up and kills whatever is left
// in the session.
class Terminal
{
public:
    // Starts the shell in workingDir with extra environment entries
    // ("NAME=value"), which replace inherited ones of the same name.
    explicit Terminal(const std::string& workingDir, const std::vector<std::string>& environment = {});
    ~Terminal();

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Types text, as on the keyboard.
    void type(const std::string& text);

    // Everything shown on the terminal so far.
    const std::string& screen();

    // Waits until the terminal shows text.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout);

    // The window closes: the terminal hangs up, and the shell passes the
    // hang-up on to its jobs.
    void hangUp();

    // Waits for the shell to end; false when it has not within the timeout.
    bool waitForShell(std::chrono::milliseconds timeout);

private:
    void readAvailable();

    pid_t _shell;
    int _master;
    bool _reaped;
    std::string _screen;
};

}

#endif
