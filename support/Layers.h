#ifndef SUPPORT_LAYERS_H
#define SUPPORT_LAYERS_H

#include <Ice/Properties.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace greeting
{

// What a test puts on top of a program's shipped configuration, the way a
// user layers files with --Ice.Config=: configuration files in order (a
// shipped variant such as config.server.ssl, or the test's own), then single
// settings. port() moves the endpoints of a property to another port and
// keeps the rest of them (identity, transport, host) as the files beneath
// say, so that a test changes only what it must.
//
//   Layers().file(clientFile("config.client.ssl")).set("IceSSL.DefaultDir", certs).port(server.port())
class Layers
{
public:
    Layers& file(const std::string& path);

    // An empty value removes the setting, as it does in a configuration file.
    Layers& set(const std::string& name, const std::string& value);

    // property: the one whose endpoints move; by default the program's own
    // (Hello.Endpoints for the server, Hello.Proxy for the client).
    Layers& port(int port, const std::string& property = "");

    // The port given for the program's own property, if any.
    std::optional<int> portOf(const std::string& ownProperty) const;

    const std::vector<std::string>& files() const { return _files; }

    // The settings on top of the files, ports resolved against the shipped
    // file and the files above it, in order.
    std::vector<std::pair<std::string, std::string>> top(const std::string& shipped,
                                                         const std::string& ownProperty) const;

    // The whole configuration, as the program reads it.
    Ice::PropertiesPtr apply(const std::string& shipped, const std::string& ownProperty) const;

private:
    Ice::PropertiesPtr loadFiles(const std::string& shipped) const;

    std::vector<std::string> _files;
    std::vector<std::pair<std::string, int>> _ports;
    std::vector<std::pair<std::string, std::string>> _settings;
};

}

#endif
