#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

// A child process with a pipe on its standard input and its standard output
// and error collected in files. The destructor kills and reaps it if it still
// runs, so no test leaves a process behind.
class Process
{
public:
    Process(const std::vector<std::string>& argv, const std::string& workingDir);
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

    // Waits until standard output holds text at least count times.
    bool waitForOut(const std::string& text, std::chrono::milliseconds timeout, int count = 1) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout, int count = 1) const;

private:
    int _pid;
    int _input;
    int _status;
    std::string _outPath;
    std::string _errPath;
};

// Counts the non-overlapping occurrences of what in text.
int occurrences(const std::string& text, const std::string& what);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

#endif
