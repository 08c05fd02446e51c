#ifndef SUPPORT_CAPTURED_OUTPUT_H
#define SUPPORT_CAPTURED_OUTPUT_H

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace greeting
{

// What a console prints, through a pipe as to a real output.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        if(pipe2(_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
    }

    ~CapturedOutput()
    {
        close(_fds[0]);
        close(_fds[1]);
    }

    int fd() const { return _fds[1]; }

    // Fills the pipe, as an output that nobody reads ends up.
    void fill()
    {
        const std::string block(4096, 'x');
        while(write(_fds[1], block.data(), block.size()) > 0)
        {
        }
    }

    // All printed so far.
    std::string str()
    {
        char buffer[4096];
        ssize_t n;
        while((n = read(_fds[0], buffer, sizeof(buffer))) > 0)
        {
            _text.append(buffer, static_cast<std::size_t>(n));
        }
        return _text;
    }

private:
    int _fds[2];
    std::string _text;
};

}

#endif
