/*
 * Turns failures at start-up into one line each that names the setting at fault. runConfigured
 * wraps the program's body: it reports a ConfigurationError itself, but lets a middleware
 * exception go on to the frame and only leaves a line in note for afterwards. The words of that
 * line come from configurationProblem or, when that has none, from addressInUse. Both give an
 * empty string for an exception they do not know, and note then stays as it was. The lines pass
 * through journalPriority, which adds a prefix only when standard error is the journal.
 */
#include "ConfigurationError.h"

#include <Ice/LocalException.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace greeting
{

namespace
{

std::string
printed(const Ice::Exception& ex)
{
    std::ostringstream out;
    out << ex;
    return out.str();
}

// An endpoint "ssl ..." or "wss ..." that the middleware cannot parse: it
// knows these transports only once the TLS plugin is loaded.
bool
namesTlsTransport(const std::string& text)
{
    // The character before the name must be one that can precede an endpoint: "tcp -p 1:ssl -p 2"
    // matches after the colon, while the "ssl " in "openssl x" follows an n and does not.
    for(const char* transport : {"ssl ", "wss "})
    {
        const std::string::size_type at = text.find(transport);
        if(at != std::string::npos && (at == 0 || text[at - 1] == ':' || text[at - 1] == '`' ||
                                       text[at - 1] == ' ' || text[at - 1] == '\''))
        {
            return true;
        }
    }
    return false;
}

// Whether standard error is the journal's stream (systemd names it in
// JOURNAL_STREAM as device:inode): a line there may then carry its priority.
bool
errorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // The variable alone proves little, since a child inherits it even when its standard error is
    // redirected; the device and inode of descriptor 2 must match it too. The order matters: the
    // numbers are compared only once sscanf has read both and fstat has filled st.
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && fstat(2, &st) == 0 &&
           st.st_dev == device && st.st_ino == inode;
}

}

std::string
journalPriority(int priority)
{
    return errorIsJournal() ? "<" + std::to_string(priority) + ">" : "";
}

std::string
startUpFailureLine(const std::string& program, const std::string& problem)
{
    // Under the service unit the journal files it as an error, not among the
    // informational lines.
    return journalPriority(3) + program + ": " + problem;
}

std::string
warningLine(const std::string& program, const std::string& words)
{
    return journalPriority(4) + program + ": warning: " + words;
}

int
runConfigured(const std::string& program, const Ice::PropertiesPtr& properties, const std::function<int()>& body,
              std::string& note)
{
    try
    {
        return body();
    }
    catch(const ConfigurationError& ex)
    {
        std::cerr << startUpFailureLine(program, ex.what()) << std::endl;
        return 1;
    }
    catch(const Ice::Exception& ex)
    {
        std::string problem = configurationProblem(ex);
        if(problem.empty())
        {
            // Asked second, as configurationProblem has no words for a socket error.
            problem = addressInUse(ex, properties);
        }
        if(!problem.empty())
        {
            note = startUpFailureLine(program, problem);
        }
        // A bare throw passes on the same exception object with its full type, so the frame can
        // still report it as what it is.
        throw;
    }
}

std::string
configurationProblem(const Ice::Exception& ex)
{
    if(const Ice::EndpointParseException* parse = dynamic_cast<const Ice::EndpointParseException*>(&ex))
    {
        if(namesTlsTransport(parse->str))
        {
            return "an endpoint uses TLS (ssl), but the TLS plugin is not loaded: add "
                   "Ice.Plugin.IceSSL=IceSSL:createIceSSL and the IceSSL.* settings (as the shipped .ssl "
                   "files do), or use a tcp endpoint (" + parse->str + ")";
        }
        return "an endpoint cannot be parsed: " + parse->str;
    }
    if(const Ice::ProxyParseException* parse = dynamic_cast<const Ice::ProxyParseException*>(&ex))
    {
        return "a proxy cannot be parsed: " + parse->str;
    }
    if(const Ice::IdentityParseException* parse = dynamic_cast<const Ice::IdentityParseException*>(&ex))
    {
        return "an identity cannot be parsed: " + parse->str;
    }
    if(const Ice::PluginInitializationException* plugin = dynamic_cast<const Ice::PluginInitializationException*>(&ex))
    {
        return "a plugin cannot be loaded (for TLS: Ice.Plugin.IceSSL and the IceSSL.* settings): " + plugin->reason;
    }
    if(const Ice::InitializationException* init = dynamic_cast<const Ice::InitializationException*>(&ex))
    {
        return init->reason;
    }
    // A FileException has no reason text of its own to quote, so its whole printed form is used.
    if(dynamic_cast<const Ice::FileException*>(&ex))
    {
        return printed(ex);
    }
    return std::string();
}

std::string
addressInUse(const Ice::Exception& ex, const Ice::PropertiesPtr& properties)
{
    const Ice::SocketException* socket = dynamic_cast<const Ice::SocketException*>(&ex);
    // Other socket errors say nothing about an address being taken, so they get no words here.
    if(!socket || socket->error != EADDRINUSE)
    {
        return std::string();
    }
    std::string endpoints;
    const std::string suffix = ".Endpoints";
    for(const auto& p : properties->getPropertiesForPrefix(""))
    {
        // A name must be longer than the suffix, which also keeps the subtraction from wrapping
        // below zero. Hello.Endpoints has 15 characters and the suffix 10, so the comparison
        // starts at 5 and matches. Settings with an empty value are left out.
        if(p.first.size() > suffix.size() &&
           p.first.compare(p.first.size() - suffix.size(), suffix.size(), suffix) == 0 && !p.second.empty())
        {
            endpoints += (endpoints.empty() ? "" : ", ") + p.first + "=" + p.second;
        }
    }
    // With no such setting to list, the sentence falls back to "the endpoints".
    return "another program already listens on an address of " +
           (endpoints.empty() ? std::string("the endpoints") : endpoints) +
           ": stop it, or give this server another port (-p)";
}

}

