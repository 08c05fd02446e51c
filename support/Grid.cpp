#include "Grid.h"

#include "Network.h"
#include "Process.h"
#include "Programs.h"
#include "Sanitizer.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace greeting
{

namespace
{

const std::chrono::seconds commandBound(60);

std::string
script()
{
    return std::string(SOURCE_DIR) + "/grid/grid.sh";
}

}

Shell
shell(const std::string& line)
{
    Process child({"/bin/sh", "-c", line}, "/");
    child.closeInput();
    const int status = child.wait(commandBound);
    return {status, child.out() + child.err()};
}

bool
gridPackagesInstalled()
{
    return std::system("command -v icegridnode icegridregistry icegridadmin >/dev/null") == 0;
}

LoopbackGrid::LoopbackGrid(const std::string& serverDir, const std::string& perNode) :
    _port(freePort()),
    _start{-1, ""},
    _stop{-1, ""},
    _stopped(false)
{
    // The grid's servers (their own account, under a node run by root) reach the grid's
    // folder, as grid.sh leaves it open to them; the sanitizer's suppressions
    // go there.
    chmod(_data.path().c_str(), 0755);
    const std::string sanitizer = sanitizerOptionsIn(_data.path());
    _start = shell((sanitizer.empty() ? "" : "TSAN_OPTIONS='" + sanitizer + "' ") + script() + " start " +
                   _data.path() + " " + std::to_string(_port) + " " + serverDir + " " + perNode);
}

LoopbackGrid::~LoopbackGrid()
{
    // Nothing may leave a destructor: a grid that will not stop is left to
    // the test's own end, which reports what still runs.
    try
    {
        stop();
    }
    catch(...)
    {
    }
}

int
LoopbackGrid::stop()
{
    if(_stopped)
    {
        return 0;
    }
    _stopped = true;
    _stop = shell(script() + " stop " + _data.path());
    return _stop.status;
}

Layers
LoopbackGrid::clientLayers() const
{
    return Layers().file(clientFile("config.client.grid")).port(_port, "Ice.Default.Locator");
}

Shell
LoopbackGrid::admin(const std::string& command) const
{
    return shell("icegridadmin --Ice.Config=" + _data.path() + "/admin.cfg -e '" + command + "'");
}

std::vector<std::string>
LoopbackGrid::servers() const
{
    std::istringstream list(admin("server list").output);
    std::vector<std::string> ids;
    for(std::string id; list >> id;)
    {
        ids.push_back(id);
    }
    return ids;
}

std::string
LoopbackGrid::output(const std::string& server) const
{
    return readFile(_data.path() + "/output/" + server + ".out");
}

}
