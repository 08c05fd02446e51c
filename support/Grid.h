#ifndef SUPPORT_GRID_H
#define SUPPORT_GRID_H

#include "Layers.h"
#include "TempDir.h"

#include <string>
#include <vector>

namespace greeting
{

// A command line's outcome: its exit status and what it wrote, output and
// error together.
struct Shell
{
    int status;
    std::string output;
};

// Runs a command line in a child that inherits none of this process's
// sockets. (A child of std::system would keep its connections open: a server
// stopping would then wait for them to close as long as the command runs.)
Shell shell(const std::string& line);

// Whether the grid's programs (registry, node, administration tool) are installed.
bool gridPackagesInstalled();

// The loopback grid as grid/grid.sh starts it: a registry on a free
// port and two nodes, with the server program and config.server copied from
// serverDir, and perNode servers on each node (empty: the script's default,
// from the node's processor threads). The grid runs from a folder of its own
// and is stopped with the object.
class LoopbackGrid
{
public:
    explicit LoopbackGrid(const std::string& serverDir, const std::string& perNode = "");
    ~LoopbackGrid();

    LoopbackGrid(const LoopbackGrid&) = delete;
    LoopbackGrid& operator=(const LoopbackGrid&) = delete;

    // Whether the grid came up; what the script said as it started.
    bool up() const { return _start.status == 0; }
    const std::string& startLog() const { return _start.output; }

    const std::string& folder() const { return _data.path(); }
    int port() const { return _port; }

    // Stops the nodes, their servers and the registry; grid.sh stop's status.
    int stop();

    // What the script said as it stopped the grid.
    const std::string& stopLog() const { return _stop.output; }

    // The shipped grid configuration of the client, with this grid's registry.
    Layers clientLayers() const;

    // One command of the grid's administration tool.
    Shell admin(const std::string& command) const;

    // The deployed servers' ids, as the registry lists them.
    std::vector<std::string> servers() const;

    // What a server wrote on standard output.
    std::string output(const std::string& server) const;

private:
    TempDir _data;
    int _port;
    Shell _start;
    Shell _stop;
    bool _stopped;
};

}

#endif
