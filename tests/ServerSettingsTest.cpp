// The server's settings read apart from the server (ServerSettings): what
// each holds when no file sets it, what a value becomes in the one settings
// value, what is refused and what is warned of, on the shipped configuration
// with the case's setting on top; and server/README.md's table of the
// settings against the code's. What only a running server shows (the status
// and the line at start, a bound's effect) is in the server's tests.

#include "ConfigurationError.h"
#include "Reasons.h"
#include "ServerSettings.h"

#include "support/TempDir.h"

#include <Ice/Initialize.h>
#include <Ice/Properties.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace greeting
{

namespace
{

const std::string shippedFile = std::string(SOURCE_DIR) + "/server/config.server";

// The shipped configuration, or none at all but for what the server cannot
// start without, with the case's settings on top.
Ice::PropertiesPtr
properties(const std::vector<std::pair<std::string, std::string>>& settings, bool shipped = true)
{
    const Ice::PropertiesPtr p = Ice::createProperties();
    if(shipped)
    {
        p->load(shippedFile);
    }
    else
    {
        p->setProperty("Ice.MessageSizeMax", "65536");
    }
    for(const auto& s : settings)
    {
        p->setProperty(s.first, s.second);
    }
    return p;
}

// What holds when no file sets a setting: the whole value, as the core and
// the stop take it. A default flipped in the code's table fails here.
TEST(ServerSettingsTest, WhatHoldsWhenNoFileSetsIt)
{
    const ServerSettings s = ServerSettings::read(properties({}, false));
    EXPECT_EQ(s.queue.maxWaiting, 100000u);
    EXPECT_EQ(s.queue.maxWaitingPerConnection, 25000u);
    EXPECT_FALSE(s.queue.cancelWhenCallerGone);
    EXPECT_EQ(s.stop.closeBound, IceUtil::Time::milliSeconds(2000));
    EXPECT_EQ(s.stop.lastResort, IceUtil::Time::seconds(10));
    EXPECT_EQ(s.maxUnreadBytes, 1048576);
    EXPECT_EQ(s.memoryRelease, 2);
    EXPECT_FALSE(s.acceptCompressed);
    EXPECT_TRUE(s.origins.empty());
    EXPECT_EQ(s.metrics, "");
    EXPECT_EQ(s.endpoints, "");
    EXPECT_TRUE(s.warnings.empty());
    // The middleware's own where the server sets none.
    EXPECT_EQ(s.numbers.count("Ice.ACM.Server.Timeout"), 0u);
}

// The close's bound has one default: set on the properties before the
// middleware starts where no file names one, and the same where a layer
// blanked the line after that.
TEST(ServerSettingsTest, TheClosesBoundHasOneDefault)
{
    const Ice::PropertiesPtr unset = properties({}, false);
    ServerSettings::prepare(unset);
    EXPECT_EQ(unset->getProperty("Ice.Override.CloseTimeout"), "2000");
    const Ice::PropertiesPtr configured = properties({{"Ice.Override.CloseTimeout", "12000"}}, false);
    ServerSettings::prepare(configured);
    EXPECT_EQ(configured->getProperty("Ice.Override.CloseTimeout"), "12000");
    EXPECT_EQ(ServerSettings::read(configured).stop.closeBound, IceUtil::Time::seconds(12));
    EXPECT_EQ(ServerSettings::read(configured).stop.lastResort, IceUtil::Time::seconds(20));
    const Ice::PropertiesPtr blanked = properties({{"Ice.Override.CloseTimeout", ""}});
    EXPECT_EQ(ServerSettings::read(blanked).stop.closeBound, IceUtil::Time::milliSeconds(2000));
}

// A value the server cannot run with is refused, naming the setting, the
// value and what it takes (the middleware itself would only warn, and go on
// without it).
TEST(ServerSettingsTest, AValueTheServerCannotRunWithIsRefused)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* refused;
    } cases[] = {
        {"Greeting.MaxWaiting", "abc", "Greeting.MaxWaiting=abc is not a whole number"},
        {"Greeting.MaxWaiting", "10k", "Greeting.MaxWaiting=10k is not a whole number"},
        {"Greeting.MaxWaitingPerConnection", "1.5", "Greeting.MaxWaitingPerConnection=1.5 is not a whole number"},
        {"Greeting.MemoryRelease", "2s", "Greeting.MemoryRelease=2s is not a whole number of seconds"},
        {"Greeting.AcceptCompressed", "yes", "Greeting.AcceptCompressed=yes is not a whole number"},
        {"Greeting.CancelWhenCallerGone", "on", "Greeting.CancelWhenCallerGone=on is not a whole number"},
        {"Greeting.MaxUnreadBytes", "1MiB", "Greeting.MaxUnreadBytes=1MiB is not a whole number of bytes"},
        {"Greeting.MaxWaiting", "99999999999",
         "Greeting.MaxWaiting=99999999999 is out of range (-2147483648 to 2147483647)"},
        {"Greeting.MemoryRelease", "2147483648",
         "Greeting.MemoryRelease=2147483648 is out of range (-2147483648 to 2147483647)"},
        {"Greeting.MaxWaitingPerConnection", "-2147483649",
         "Greeting.MaxWaitingPerConnection=-2147483649 is out of range (-2147483648 to 2147483647)"},
        {"Greeting.AcceptCompressed", "99999999999999999999",
         "Greeting.AcceptCompressed=99999999999999999999 is out of range (-2147483648 to 2147483647)"},
        {"Ice.Override.CloseTimeout", "soon", "Ice.Override.CloseTimeout=soon is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "2s", "Ice.Override.CloseTimeout=2s is not a whole number of milliseconds"},
        {"Ice.Override.CloseTimeout", "0", "Ice.Override.CloseTimeout=0 is out of range (1 to 2147483647)"},
        {"Ice.Override.CloseTimeout", "-1", "Ice.Override.CloseTimeout=-1 is out of range (1 to 2147483647)"},
        {"Ice.ACM.Server.Timeout", "6s", "Ice.ACM.Server.Timeout=6s is not a whole number of seconds"},
        {"Ice.ACM.Server.Timeout", "-6", "Ice.ACM.Server.Timeout=-6 is out of range (0 to 2147483647)"},
        {"Ice.ACM.Server.Close", "yes", "Ice.ACM.Server.Close=yes is not a whole number"},
        {"Ice.ACM.Server.Close", "5", "Ice.ACM.Server.Close=5 is out of range (0 to 4)"},
        {"Ice.ACM.Server.Heartbeat", "4", "Ice.ACM.Server.Heartbeat=4 is out of range (0 to 3)"},
        {"Ice.MessageSizeMax", "64MiB", "Ice.MessageSizeMax=64MiB is not a whole number of KiB"},
        {"Ice.MessageSizeMax", "abc", "Ice.MessageSizeMax=abc is not a whole number of KiB"},
        {"Ice.MessageSizeMax", "1024", "Ice.MessageSizeMax=1024 KiB cannot carry a greeting request of 60000052 bytes"},
        {"Ice.MessageSizeMax", "58593",
         "Ice.MessageSizeMax=58593 KiB cannot carry a greeting request of 60000052 bytes"},
        {"Ice.MessageSizeMax", "", "Ice.MessageSizeMax is not set: the default of 1024 KiB cannot carry a greeting"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t soon",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t soon: -t soon is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t 0",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t 0: -t 0 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        // The middleware's parser would take -1 for an option of its own.
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0 -t -1",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0 -t -1: -t -1 is not a time-out (a whole number of milliseconds "
         "from 1 to 2147483647, or infinite for none)"},
        {"Hello.Endpoints", "tcp -h 127.0.0.1 -p 0:ssl -h 127.0.0.1 -p 0 -t",
         "Hello.Endpoints=tcp -h 127.0.0.1 -p 0:ssl -h 127.0.0.1 -p 0 -t: -t  is not a time-out (a whole number of "
         "milliseconds from 1 to 2147483647, or infinite for none)"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        try
        {
            ServerSettings::read(properties({{c.name, c.value}}));
            ADD_FAILURE() << "not refused";
        }
        catch(const ConfigurationError& e)
        {
            EXPECT_EQ(std::string(e.what()), c.refused);
        }
    }
}

// What a value the server takes becomes: 0 or below is no bound, or off; a
// bound of one's own is taken whole.
TEST(ServerSettingsTest, AValueTheServerTakesIsWhatItsPartOfTheValueHolds)
{
    using Field = std::function<long long(const ServerSettings&)>;
    const Field maxWaiting = [](const ServerSettings& s) { return static_cast<long long>(s.queue.maxWaiting); };
    const Field share = [](const ServerSettings& s) { return static_cast<long long>(s.queue.maxWaitingPerConnection); };
    const Field cancel = [](const ServerSettings& s) { return static_cast<long long>(s.queue.cancelWhenCallerGone); };
    const Field release = [](const ServerSettings& s) { return static_cast<long long>(s.memoryRelease); };
    const Field compressed = [](const ServerSettings& s) { return static_cast<long long>(s.acceptCompressed); };
    const Field unread = [](const ServerSettings& s) { return static_cast<long long>(s.maxUnreadBytes); };
    const Field close = [](const ServerSettings& s) { return s.stop.closeBound.toMilliSeconds(); };
    const Field lastResort = [](const ServerSettings& s) { return s.stop.lastResort.toMilliSeconds(); };
    const Field sizeLimit = [](const ServerSettings& s) { return static_cast<long long>(s.numbers.at("Ice.MessageSizeMax")); };
    const struct
    {
        const char* name;
        const char* value;
        Field field;
        long long holds;
    } cases[] = {
        {"Greeting.MaxWaiting", "0", maxWaiting, 0},
        {"Greeting.MaxWaiting", "-1", maxWaiting, 0},
        {"Greeting.MaxWaiting", "3", maxWaiting, 3},
        {"Greeting.MaxWaitingPerConnection", "0", share, 0},
        {"Greeting.MaxWaitingPerConnection", "+7", share, 7},
        {"Greeting.CancelWhenCallerGone", "1", cancel, 1},
        {"Greeting.CancelWhenCallerGone", "-1", cancel, 0},
        {"Greeting.MemoryRelease", "-5", release, 0},
        {"Greeting.MemoryRelease", "2147483647", release, 2147483647},
        {"Greeting.AcceptCompressed", "1", compressed, 1},
        {"Greeting.MaxUnreadBytes", "0", unread, 0},
        {"Greeting.MaxUnreadBytes", "65536", unread, 65536},
        {"Ice.Override.CloseTimeout", "12000", close, 12000},
        {"Ice.Override.CloseTimeout", "12000", lastResort, 20000},
        {"Ice.MessageSizeMax", "58594", sizeLimit, 58594},
        {"Ice.MessageSizeMax", "0", sizeLimit, 0},
        {"Ice.MessageSizeMax", "-1", sizeLimit, -1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(c.field(ServerSettings::read(properties({{c.name, c.value}}))), c.holds);
    }
    // What the middleware takes for no stall bound, and a bound of one's own.
    for(const char* endpoints : {"tcp -h 127.0.0.1 -p 0 -t infinite", "tcp -h 127.0.0.1 -p 0 -t 5000"})
    {
        EXPECT_EQ(ServerSettings::read(properties({{"Hello.Endpoints", endpoints}})).endpoints, endpoints);
    }
}

// A setting that cannot do what it seems to is warned of, and the server
// goes on: one of no row (misspelt), an origin no browser sends.
TEST(ServerSettingsTest, ASettingThatCannotDoWhatItSeemsToIsWarnedOf)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* warning;
    } cases[] = {
        {"Greeting.MaxWaitng", "3", "unknown setting Greeting.MaxWaitng ignored"},
        {"Greeting.Origins", "http://127.0.0.1:8080 *",
         "Greeting.Origins entry * can never match (* is no pattern here: entries are compared whole): a browser "
         "sends its page's origin as scheme://host[:port], such as http://127.0.0.1:8080"},
        {"Greeting.Origins", "http://127.0.0.1:8080", nullptr},
        {"Greeting.Metrics", "127.0.0.1:9464", nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const ServerSettings s = ServerSettings::read(properties({{c.name, c.value}}));
        EXPECT_EQ(s.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>());
    }
}

// A refusal line names the value of the setting its reason's row names: a
// whole-number row of the settings, which the one value holds (a name that
// none has would be said as 0).
TEST(ServerSettingsTest, EveryBoundARefusalLineNamesIsASetting)
{
    const ServerSettings s = ServerSettings::read(properties({}));
    for(const ReasonRow& reason : reasonRows)
    {
        if(!reason.bound)
        {
            continue;
        }
        SCOPED_TRACE(reason.label);
        const auto& rows = ServerSettings::rows();
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ServerSettings::Row& r) { return r.name == std::string(reason.bound); });
        ASSERT_NE(row, rows.end()) << reason.bound;
        EXPECT_TRUE(row->number);
        EXPECT_EQ(s.numbers.count(reason.bound), 1u);
    }
}

// The cells of each row of the table under heading in a Markdown file.
std::vector<std::vector<std::string>>
tableUnder(const std::string& file, const std::string& heading)
{
    const std::string text = readFile(file);
    const std::string::size_type at = text.find("\n" + heading + "\n");
    std::vector<std::vector<std::string>> rows;
    if(at == std::string::npos)
    {
        return rows;
    }
    std::istringstream in(text.substr(at + heading.size() + 2));
    std::string line;
    bool seen = false;
    while(std::getline(in, line))
    {
        if(line.rfind("## ", 0) == 0 || (seen && line.rfind("|", 0) != 0))
        {
            break;
        }
        if(line.rfind("| ", 0) != 0)
        {
            continue;
        }
        seen = true;
        std::vector<std::string> cells;
        std::string::size_type from = 2;
        for(std::string::size_type bar; (bar = line.find(" | ", from)) != std::string::npos; from = bar + 3)
        {
            cells.push_back(line.substr(from, bar - from));
        }
        cells.push_back(line.substr(from, line.size() - from - 2));
        rows.push_back(cells);
    }
    // Without the header (the rule below it starts "|-").
    return rows.empty() ? rows : std::vector<std::vector<std::string>>(rows.begin() + 1, rows.end());
}

// The README's table of the settings is the code's: each row's name, in
// order, what config.server ships, what holds unset, and what it takes.
TEST(ServerSettingsTest, TheReadmesTableIsTheCodes)
{
    const Ice::PropertiesPtr shipped = Ice::createProperties();
    shipped->load(shippedFile);
    const auto readme = tableUnder(std::string(SOURCE_DIR) + "/server/README.md", "## Settings");
    const auto& rows = ServerSettings::rows();
    ASSERT_EQ(readme.size(), rows.size());
    for(std::size_t i = 0; i < rows.size(); ++i)
    {
        const ServerSettings::Row& row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(readme[i].size(), 5u);
        EXPECT_EQ(readme[i][0], "`" + std::string(row.name) + "`");
        const std::string value = shipped->getProperty(row.name);
        EXPECT_EQ(readme[i][1], value.empty() ? "unset" : "`" + value + "`");
        std::string unset;
        switch(row.unset)
        {
        case ServerSettings::Row::Unset::Default:
            unset = "`" + std::string(row.byDefault) + "`";
            break;
        case ServerSettings::Row::Unset::Middleware:
            unset = "the middleware's";
            break;
        case ServerSettings::Row::Unset::Off:
            unset = "off";
            break;
        case ServerSettings::Row::Unset::Refused:
            unset = "no start";
            break;
        }
        EXPECT_EQ(readme[i][2].substr(0, unset.size()), unset);
        const std::string takes = row.number ? "from " + std::to_string(row.min) + " to " + std::to_string(row.max) +
                                                   (*row.unit ? " " + std::string(row.unit) : "")
                                             : row.takes;
        EXPECT_EQ(readme[i][3], takes);
        EXPECT_FALSE(readme[i][4].empty());
    }
}

// The manual page says each of the server's own settings with what holds
// unset, as the code's table has it.
TEST(ServerSettingsTest, TheManualPageSaysTheDefaultsOfTheCodesTable)
{
    const std::string page = readFile(std::string(SOURCE_DIR) + "/deploy/man/greeting-server.1");
    for(const ServerSettings::Row& row : ServerSettings::rows())
    {
        if(std::string(row.name).rfind("Greeting.", 0) == 0 && row.unset == ServerSettings::Row::Unset::Default)
        {
            EXPECT_NE(page.find(".BR " + std::string(row.name) + " \" (" + row.byDefault + ")\"\n"), std::string::npos)
                << row.name;
        }
    }
}

}

}
