// The ws endpoints of Hello.Endpoints moved to an adapter of their own, read
// apart from the server: which endpoints move, and what of Hello's settings
// goes with them.

#include "WebAdapter.h"

#include <Ice/Initialize.h>
#include <Ice/Properties.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace greeting
{

namespace
{

TEST(WebAdapterTest, TheWsEndpointsMoveOnlyFromBesideOthers)
{
    const struct
    {
        const char* name;
        std::string endpoints;
        std::string hello; // Hello.Endpoints afterwards
        std::string web;   // HelloWeb.Endpoints afterwards
    } cases[] = {
        {"tcp and ws", "tcp -h 127.0.0.1 -p 10000 -t 10000:ws -h 127.0.0.1 -p 10002 -t 10000",
         "tcp -h 127.0.0.1 -p 10000 -t 10000", "ws -h 127.0.0.1 -p 10002 -t 10000"},
        {"ws first, wss, an IPv6 host", "ws -h \"::1\" -p 1:tcp -p 2:wss -h x -p 3",
         "tcp -p 2", "ws -h \"::1\" -p 1:wss -h x -p 3"},
        {"tcp alone", "tcp -p 10000", "tcp -p 10000", ""},
        {"ws alone: no other caller to keep a thread for", "ws -p 10002", "ws -p 10002", ""},
        {"ssl beside wss", "ssl -p 1:wss -p 2", "ssl -p 1", "wss -p 2"},
    };
    for(const auto& c : cases)
    {
        const Ice::PropertiesPtr properties = Ice::createProperties();
        properties->setProperty("Hello.Endpoints", c.endpoints);
        EXPECT_EQ(WebAdapter::separate(properties), c.web) << c.name;
        EXPECT_EQ(properties->getProperty("Hello.Endpoints"), c.hello) << c.name;
        EXPECT_EQ(properties->getProperty("HelloWeb.Endpoints"), c.web) << c.name;
        EXPECT_EQ(properties->getProperty("HelloWeb.ThreadPool.Size"), c.web.empty() ? "" : "1") << c.name;
    }
}

// Hello's size limit, ACM and pool settings hold for the moved endpoints,
// unless HelloWeb names its own; nothing else of Hello goes with them.
TEST(WebAdapterTest, HellosConnectionSettingsGoWithTheEndpoints)
{
    const Ice::PropertiesPtr properties = Ice::createProperties();
    properties->setProperty("Hello.Endpoints", "tcp -p 1:ws -p 2");
    properties->setProperty("Hello.MessageSizeMax", "1024");
    properties->setProperty("Hello.ACM.Timeout", "6");
    properties->setProperty("Hello.ThreadPool.Size", "4");
    properties->setProperty("Hello.ThreadPool.Serialize", "1");
    properties->setProperty("Hello.AdapterId", "replica");
    properties->setProperty("HelloWeb.ACM.Timeout", "30");
    WebAdapter::separate(properties);
    const std::map<std::string, std::string> expected = {
        {"HelloWeb.Endpoints", "ws -p 2"},       {"HelloWeb.MessageSizeMax", "1024"},
        {"HelloWeb.ACM.Timeout", "30"},          {"HelloWeb.ThreadPool.Size", "4"},
        {"HelloWeb.ThreadPool.Serialize", "1"},
    };
    const Ice::PropertyDict web = properties->getPropertiesForPrefix("HelloWeb.");
    const std::map<std::string, std::string> moved(web.begin(), web.end());
    EXPECT_EQ(moved, expected);
}

}

}
