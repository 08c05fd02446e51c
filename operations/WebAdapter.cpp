/*
 * Splits one endpoint list between two adapters by rewriting properties, then builds the second
 * adapter from them. separate() must run before either adapter is created, since they take their
 * settings from these properties; serve() later decides by HelloWeb.Endpoints alone whether there
 * is an adapter to make.
 */
#include "WebAdapter.h"

#include "EndpointList.h"

#include <Ice/Initialize.h>

namespace greeting
{

const char* const WebAdapter::name = "HelloWeb";

namespace
{

std::string
joined(const std::vector<std::string>& words)
{
    std::string text;
    for(const std::string& word : words)
    {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}

std::string
WebAdapter::separate(const Ice::PropertiesPtr& properties)
{
    std::string web;
    std::string others;
    for(const auto& words : EndpointList::words(properties->getProperty("Hello.Endpoints")))
    {
        if(words.empty())
        {
            continue;
        }
        // From "tcp -p 4061:ws -p 8080", others becomes "tcp -p 4061" and web "ws -p 8080".
        std::string& list = words.front() == "ws" || words.front() == "wss" ? web : others;
        list += (list.empty() ? "" : ":") + joined(words);
    }
    // With no other endpoint, no other caller is there to keep a thread for.
    if(web.empty() || others.empty())
    {
        return std::string();
    }
    properties->setProperty("Hello.Endpoints", others);
    const std::string prefix = std::string(name) + ".";
    properties->setProperty(prefix + "Endpoints", web);
    // What the configuration says of Hello's connections holds for its ws
    // endpoints as before: their size limit, their ACM, their pool's settings.
    for(const auto& p : properties->getPropertiesForPrefix("Hello."))
    {
        // Six is the length of "Hello.", so Hello.ACM.Timeout leaves "ACM.Timeout" and is copied
        // to HelloWeb.ACM.Timeout, unless that is set already.
        const std::string rest = p.first.substr(6);
        const bool carried = rest == "MessageSizeMax" || rest.compare(0, 4, "ACM.") == 0 ||
                             rest.compare(0, 11, "ThreadPool.") == 0;
        if(carried && properties->getProperty(prefix + rest).empty())
        {
            properties->setProperty(prefix + rest, p.second);
        }
    }
    // Comes after the copying, so a size set for Hello's own pool is carried over and the single
    // thread applies only when neither adapter has one.
    if(properties->getProperty(prefix + "ThreadPool.Size").empty())
    {
        properties->setProperty(prefix + "ThreadPool.Size", "1");
    }
    return web;
}

Ice::ObjectAdapterPtr
WebAdapter::serve(const Ice::CommunicatorPtr& communicator, const Ice::ObjectAdapterPtr& hello)
{
    if(communicator->getProperties()->getProperty(std::string(name) + ".Endpoints").empty())
    {
        return Ice::ObjectAdapterPtr();
    }
    const Ice::ObjectAdapterPtr web = communicator->createObjectAdapter(name);
    const Ice::Identity identity = Ice::stringToIdentity("hello");
    // The servant must already be registered with hello. It is added before activation, so that no
    // request reaches the new adapter while it has nothing to serve.
    web->add(hello->find(identity), identity);
    web->activate();
    return web;
}

}
