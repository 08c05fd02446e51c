// Who may call from a browser: what a connection's layers tell about its
// caller, and the verdicts on greeting and on stopping the server.

#include "ServerSettings.h"
#include "OriginCheck.h"

#include "support/TempDir.h"

#include <IceSSL/ConnectionInfo.h>
#include <IceSSL/Plugin.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace greeting
{

namespace
{

// Builds the layers of a connection by hand, without a server, and checks the verdicts OriginCheck
// gives on them. tcp() makes the innermost layer, and ssl() and ws() each wrap another through
// underlying, so ws(ssl(tcp(...))) stands for a wss connection. callerOf() reduces such a chain to
// a Caller, which admits() holds against a list of origins and mayStop() judges without one. The
// last test leaves connections aside and passes single list entries to
// ServerSettings::unmatchableOrigin(). The second entry here has capitals, so that a match with
// small letters shows that case does not count.
const std::vector<std::string> listed{"http://127.0.0.1:8080", "HTTPS://Greeter.Example"};

Ice::TCPConnectionInfoPtr
tcp(const std::string& localAddress)
{
    Ice::TCPConnectionInfoPtr info = new Ice::TCPConnectionInfo;
    info->localAddress = localAddress;
    // The same foreign remote address in every case, loopback ones included: where the verdicts on
    // stopping differ by address, it is the local one that decides.
    info->remoteAddress = "192.0.2.99";
    return info;
}

Ice::WSConnectionInfoPtr
ws(const Ice::ConnectionInfoPtr& underlying, const Ice::HeaderDict& headers)
{
    Ice::WSConnectionInfoPtr info = new Ice::WSConnectionInfo;
    info->underlying = underlying;
    // The keys of this map are case-sensitive, so "Origin" and "origin" can both be present, which
    // the cases with two origins rely on.
    info->headers = headers;
    return info;
}

IceSSL::ConnectionInfoPtr
ssl(const Ice::ConnectionInfoPtr& underlying, const std::vector<IceSSL::CertificatePtr>& certs, bool verified)
{
    IceSSL::ConnectionInfoPtr info = new IceSSL::ConnectionInfo;
    info->underlying = underlying;
    info->certs = certs;
    // Set apart from certs, so that a case can have a certificate that was not verified, or
    // verified set with no certificate at all.
    info->verified = verified;
    return info;
}

// A certificate of no importance: only whether one was presented counts.
std::vector<IceSSL::CertificatePtr>
someCertificate()
{
    TempDir dir;
    const std::string pem = dir.path() + "/cert.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                                "-subj /CN=caller -keyout " + dir.path() + "/key.pem -out " + pem + " 2>/dev/null";
    if(std::system(command.c_str()) != 0)
    {
        // An ASSERT cannot be used in a function that returns a value. The test is marked as
        // failed and goes on with an empty list.
        ADD_FAILURE() << "openssl could not make a certificate";
        return {};
    }
    // The result is built before dir is destroyed, so the file is still there to be loaded.
    return {IceSSL::Certificate::load(pem)};
}

struct Case
{
    const char* name;
    Ice::ConnectionInfoPtr info;
    bool greets;
    bool stops;
};

// With two Origin headers both must be listed. The map sorts "Origin" before "origin", so the two
// mixed rows put the foreign value last once and first once, and neither order may admit it.
TEST(OriginCheckTest, VerdictsByConnection)
{
    // Made once, as each call runs openssl; the verified and unverified rows share it.
    const auto certs = someCertificate();
    const Case cases[] = {
        // Not browsers: no headers at all, or a WebSocket without Origin.
        {"tcp on loopback", tcp("127.0.0.1"), true, true},
        {"tcp on another address", tcp("192.0.2.7"), true, true},
        {"ssl with a certificate", ssl(tcp("192.0.2.7"), certs, true), true, true},
        {"ws without Origin", ws(tcp("127.0.0.1"), {{"Host", "127.0.0.1:10002"}}), true, true},
        // Browsers' pages: the origin decides, the header's name in any case.
        {"listed, as Chromium names it", ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:8080"}}), true, true},
        {"listed, as Node names it", ws(tcp("127.0.0.1"), {{"origin", "http://127.0.0.1:8080"}}), true, true},
        {"listed, in capitals", ws(tcp("127.0.0.1"), {{"ORIGIN", "HTTP://127.0.0.1:8080"}}), true, true},
        {"listed in capitals, sent in small letters", ws(tcp("127.0.0.1"), {{"Origin", "https://greeter.example"}}),
         true, true},
        {"another port", ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:8081"}}), false, true},
        {"another host", ws(tcp("127.0.0.1"), {{"origin", "http://evil.example"}}), false, true},
        {"a prefix of a listed one", ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:80"}}), false, true},
        {"a file's page", ws(tcp("127.0.0.1"), {{"Origin", "null"}}), false, true},
        {"empty", ws(tcp("127.0.0.1"), {{"Origin", ""}}), false, true},
        {"two, both listed", ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:8080"}, {"origin", "https://greeter.example"}}),
         true, true},
        {"two, one of them foreign",
         ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:8080"}, {"origin", "http://evil.example"}}), false, true},
        {"two, the other one foreign",
         ws(tcp("127.0.0.1"), {{"Origin", "http://evil.example"}, {"origin", "http://127.0.0.1:8080"}}), false, true},
        // Stopping over a WebSocket that other hosts reach needs a verified certificate.
        {"ws on another address", ws(tcp("192.0.2.7"), {}), true, false},
        {"ws on IPv6 loopback", ws(tcp("::1"), {}), true, true},
        {"ws on a mapped loopback address", ws(tcp("::ffff:127.0.0.1"), {}), true, true},
        {"ws on a mapped address of another host", ws(tcp("::ffff:192.0.2.7"), {}), true, false},
        {"wss without a certificate", ws(ssl(tcp("192.0.2.7"), {}, true), {{"Origin", "https://greeter.example"}}),
         true, false},
        {"wss with an unverified certificate", ws(ssl(tcp("192.0.2.7"), certs, false), {}), true, false},
        {"wss with a verified certificate", ws(ssl(tcp("192.0.2.7"), certs, true), {}), true, true},
    };
    // A null object is enough, as only verdicts are asked for and no request is dispatched.
    const OriginCheck check(Ice::ObjectPtr(), listed);
    for(const Case& c : cases)
    {
        const OriginCheck::Caller caller = OriginCheck::callerOf(c.info);
        EXPECT_EQ(check.admits(caller), c.greets) << c.name;
        EXPECT_EQ(OriginCheck::mayStop(caller), c.stops) << c.name;
    }
}

TEST(OriginCheckTest, NoListAdmitsNoPage)
{
    // An empty list must not mean that every origin is welcome: the origin refused below is one
    // that the listed entries admit.
    const OriginCheck check(Ice::ObjectPtr(), {});
    EXPECT_FALSE(check.admits(OriginCheck::callerOf(ws(tcp("127.0.0.1"), {{"Origin", "http://127.0.0.1:8080"}}))));
    // Without an Origin header the list does not matter, even when empty.
    EXPECT_TRUE(check.admits(OriginCheck::callerOf(ws(tcp("127.0.0.1"), {}))));
}

// An entry of Greeting.Origins that no browser's Origin can equal admits no
// page; the server warns of it at start. A browser sends scheme://host, with
// :port unless it is the scheme's default, or "null".
TEST(OriginCheckListTest, EntriesThatNoBrowserSendsAreCalledOut)
{
    // The ports show the rule: 80 and 443 are the defaults of http and https, which a browser
    // leaves out, 08080 has a leading zero that it would not write, and 70000 is beyond 65535.
    const struct
    {
        const char* entry;
        bool matches;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"HTTPS://Greeter.Example", true},
        {"https://greeter.example:8443", true},
        {"http://[::1]:8080", true},
        {"http://[::1]", true},
        {"null", true},
        {"*", false},
        {"http://*.example", false},
        {"127.0.0.1:8080", false},
        {"localhost", false},
        {"http://127.0.0.1:8080/", false},
        {"http://127.0.0.1:8080/index.html", false},
        {"http://me@127.0.0.1:8080", false},
        {"http://127.0.0.1:80", false},
        {"https://greeter.example:443", false},
        {"http://127.0.0.1:08080", false},
        {"http://127.0.0.1:70000", false},
        {"http://127.0.0.1:", false},
        {"http://", false},
        {"http://:8080", false},
    };
    for(const auto& c : cases)
    {
        // An empty answer means that a browser can send the entry; otherwise it holds the reason,
        // which is printed on failure but not compared.
        const std::string why = ServerSettings::unmatchableOrigin(c.entry);
        EXPECT_EQ(why.empty(), c.matches) << c.entry << ": " << why;
    }
}

}

}
