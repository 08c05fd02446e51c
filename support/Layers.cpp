/*
 * Gathers configuration files, port moves and single settings, then resolves them into Ice
 * properties where later entries override earlier ones. Port moves are worked out from the
 * endpoints that the files give, so the files are loaded first, the moved endpoints follow and the
 * single settings come last. The same ordered list from top() serves apply() and callers that pass
 * the settings on in another form.
 */
#include "Layers.h"

#include <Ice/Initialize.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace greeting
{

namespace
{

// The endpoints with the number of every -p option replaced by port.
std::string
movePort(const std::string& name, const std::string& endpoints, int port)
{
    // Copies the text between port numbers unchanged: with port 5000, "tcp -p 4711 -t 10000"
    // becomes "tcp -p 5000", and the rest from copied onwards is added on return.
    std::string moved;
    std::string::size_type copied = 0;
    for(std::string::size_type p = endpoints.find("-p"); p != std::string::npos; p = endpoints.find("-p", p + 2))
    {
        const std::string::size_type number = endpoints.find_first_not_of(" \t", p + 2);
        // An option needs whitespace or the start of the text before it, and whitespace then a
        // digit after it, so the "-p" inside "hello-proxy" is passed over.
        if((p > 0 && !std::isspace(static_cast<unsigned char>(endpoints[p - 1]))) || number == p + 2 ||
           number == std::string::npos || !std::isdigit(static_cast<unsigned char>(endpoints[number])))
        {
            continue;
        }
        moved += endpoints.substr(copied, number - copied) + std::to_string(port);
        // When the digits end the text the search gives npos; the clamp to size() keeps the final
        // substr in range.
        copied = std::min(endpoints.find_first_not_of("0123456789", number), endpoints.size());
    }
    if(moved.empty())
    {
        throw std::runtime_error("no port to move in " + name + "=" + endpoints);
    }
    return moved + endpoints.substr(copied);
}

}

Layers&
Layers::file(const std::string& path)
{
    _files.push_back(path);
    return *this;
}

Layers&
Layers::set(const std::string& name, const std::string& value)
{
    _settings.emplace_back(name, value);
    return *this;
}

Layers&
Layers::port(int port, const std::string& property)
{
    _ports.emplace_back(property, port);
    return *this;
}

std::optional<int>
Layers::portOf(const std::string& ownProperty) const
{
    std::optional<int> found;
    for(const auto& p : _ports)
    {
        if(p.first.empty() || p.first == ownProperty)
        {
            // No early exit: the last matching port() wins, as it does when top()'s list is
            // applied in order.
            found = p.second;
        }
    }
    return found;
}

std::vector<std::pair<std::string, std::string>>
Layers::top(const std::string& shipped, const std::string& ownProperty) const
{
    std::vector<std::pair<std::string, std::string>> settings;
    if(!_ports.empty())
    {
        const Ice::PropertiesPtr beneath = loadFiles(shipped);
        for(const auto& p : _ports)
        {
            const std::string name = p.first.empty() ? ownProperty : p.first;
            settings.emplace_back(name, movePort(name, beneath->getProperty(name), p.second));
        }
    }
    // Placed after the moved endpoints, so a set() of the same property replaces them.
    settings.insert(settings.end(), _settings.begin(), _settings.end());
    return settings;
}

Ice::PropertiesPtr
Layers::apply(const std::string& shipped, const std::string& ownProperty) const
{
    const Ice::PropertiesPtr properties = loadFiles(shipped);
    for(const auto& s : top(shipped, ownProperty))
    {
        properties->setProperty(s.first, s.second);
    }
    return properties;
}

Ice::PropertiesPtr
Layers::loadFiles(const std::string& shipped) const
{
    const Ice::PropertiesPtr properties = Ice::createProperties();
    properties->load(shipped);
    for(const auto& f : _files)
    {
        properties->load(f);
    }
    return properties;
}

}
