// The mutual-TLS configuration pair: only callers with a certificate of the
// server's authority may greet or shut the server down.

#include "support/Caller.h"
#include "support/Certificates.h"
#include "support/Text.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace greeting
{

namespace
{


// The real server started with its shipped TLS configuration on a free port,
// the fresh certificates in place of ../certs.
class TlsTest : public ::testing::Test
{
protected:
    TlsTest() :
        server(Layers().file(serverFile("config.server.ssl")).set("IceSSL.DefaultDir", certificates.dir.path()))
    {
        server.waitUntilReady(waitBound);
    }

    ~TlsTest() override
    {
        for(const auto& c : communicators)
        {
            c->destroy();
        }
    }

    // What the client needs on top of config.client to reach this server:
    // the shipped TLS file, unless plain, and the certificates.
    Layers clientLayers(bool tls = true) const
    {
        Layers layers;
        if(tls)
        {
            layers.file(clientFile("config.client.ssl")).set("IceSSL.DefaultDir", certificates.dir.path());
        }
        return layers.port(server.port());
    }

    // A caller in this process configured as the TLS client, with the given
    // certificate and key in place of its own (none when empty).
    Demo::HelloPrx caller(const std::string& certificate)
    {
        Layers layers = clientLayers();
        layers.set("IceSSL.CertFile", certificate.empty() ? "" : certificate + ".pem")
            .set("IceSSL.KeyFile", certificate.empty() ? "" : certificate + ".key");
        communicators.push_back(testCommunicator(layers));
        // A refused handshake fails at once; the bound is for a peer that never answers.
        return Demo::HelloPrx::uncheckedCast(helloProxy(communicators.back())->ice_timeout(10000));
    }

    Certificates certificates;
    ServerProgram server;
    std::vector<Ice::CommunicatorPtr> communicators;
};

TEST_F(TlsTest, TheClientWithItsCertificateGreetsAndShutsDown)
{
    ClientProgram client(clientLayers());
    EXPECT_EQ(client.runWith("i\ns\n", waitBound), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(server.wait(waitBound), 0);
    EXPECT_EQ(server.out(), "Hello World!\nShutting down...\n");
}

namespace
{

// The failed handshakes the server's warnings have said so far: the count
// since the start of the last line that says them (0 before the first).
int
handshakesSaid(const std::string& err)
{
    static const std::regex said("refused [0-9]+ TLS connections? whose handshake failed[^\n]*; ([0-9]+) since the start\n");
    int total = 0;
    for(std::sregex_iterator line(err.begin(), err.end(), said), end; line != end; ++line)
    {
        total = std::stoi((*line)[1]);
    }
    return total;
}

}

TEST_F(TlsTest, CallersWithoutACertificateOfTheAuthorityAreRefused)
{
    const Ice::ByteSeq payload(16);
    const auto bytes = std::make_pair(payload.data(), payload.data() + payload.size());
    for(const char* certificate : {"", "other-client"})
    {
        SCOPED_TRACE(*certificate ? certificate : "no certificate");
        const Demo::HelloPrx hello = caller(certificate);
        EXPECT_THROW(hello->sayHello(0, bytes), Ice::LocalException);
        EXPECT_THROW(hello->shutdown(), Ice::LocalException);
        if(!*certificate)
        {
            // The first refusal is said at once: the caller without any
            // certificate, which the server's TLS library refuses itself (a
            // protocol error, not the certificate check's), is counted.
            EXPECT_TRUE(waitUntil([&] { return handshakesSaid(server.err()) > 0; }, waitBound)) << server.err();
        }
    }

    // Plain TCP on the TLS port gets nowhere either: the server never
    // validates the connection, so the call times out.
    communicators.push_back(testCommunicator(clientLayers(false)));
    EXPECT_THROW(helloProxy(communicators.back())->ice_timeout(2000)->shutdown(), Ice::LocalException);

    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.out(), "");
    EXPECT_NO_THROW(caller("client")->sayHello(0, bytes));

    // The server warns of the failed handshakes, naming the check and its
    // settings: the first at once, the rest within a second or at the stop,
    // counted as the other refusals are (the plain caller's is no handshake).
    const std::string warning = serverBinary() + ": refused 1 TLS connection whose handshake failed, most likely "
                                                 "for the caller's certificate: the server checks it against the "
                                                 "authority of IceSSL.CAs, and with IceSSL.VerifyPeer=2 refuses a "
                                                 "caller without one; 1 since the start\n";
    EXPECT_TRUE(server.waitForErr(warning)) << server.err();
    EXPECT_EQ(server.stop(), 0);
    const std::string err = server.err();
    EXPECT_EQ(err.find(warning), 0u) << err;
    EXPECT_LE(occurrences(err, "TLS connection"), 3) << err;
    // Each caller without a certificate of the authority failed at least one handshake.
    std::smatch total;
    ASSERT_TRUE(std::regex_search(err, total, std::regex("; ([0-9]+) since the start\n$"))) << err;
    EXPECT_GE(std::stoi(total[1]), 2) << err;
}

// The line of words after the frame's report, when TLS fails at start-up:
// what the exception says, with the endpoint tried and the settings that
// the failed check used, and no guess about what the server speaks.
TEST_F(TlsTest, TheClientSaysWhatItKnowsOfAFailure)
{
    ServerProgram plain;
    plain.waitUntilReady(waitBound);
    // A server whose certificate names another host than 127.0.0.1.
    const Certificates elsewhere("DNS:greeter.invalid");
    ServerProgram named(
        Layers().file(serverFile("config.server.ssl")).set("IceSSL.DefaultDir", elsewhere.dir.path()));
    named.waitUntilReady(waitBound);
    const std::string tls = "ssl -h 127.0.0.1 -p ";
    const std::string tcp = "tcp -h 127.0.0.1 -p ";
    const struct
    {
        const char* what;
        Layers layers;
        const char* exception;
        std::string words; // the last line holds them
    } cases[] = {
        // The middleware's one retry doubles the connect time-out, shortened here.
        {"a plain client at the TLS server", clientLayers(false).set("Ice.Override.ConnectTimeout", "1000"),
         "ConnectTimeoutException",
         "no connection to " + tcp + std::to_string(server.port()) + " -t 10000 was completed within 1 s "
         "(Ice.Override.ConnectTimeout), tried 2 times (Ice.RetryIntervals)"},
        {"a TLS client at a plain server", clientLayers().port(plain.port()), "ProtocolException",
         "the TLS handshake with the server at " + tls + std::to_string(plain.port()) + " -t 10000 failed"},
        {"a server's certificate of another authority", clientLayers().set("IceSSL.CAs", "other-ca.pem"),
         "SecurityException",
         "the server's certificate at " + tls + std::to_string(server.port()) + " -t 10000 failed the check "
         "against IceSSL.CAs=other-ca.pem in IceSSL.DefaultDir=" + certificates.dir.path() + ": "},
        // The server refuses the client's own certificate only once the
        // handshake is done (TLS 1.3): the client learns of it as a close.
        {"the client's certificate of another authority",
         clientLayers().set("IceSSL.CertFile", "other-client.pem").set("IceSSL.KeyFile", "other-client.key"),
         "ConnectionLostException",
         "the server at " + tls + std::to_string(server.port()) + " -t 10000 closed the connection right after the "
         "TLS handshake, as a server that requires client certificates does when it refuses this one: is "
         "IceSSL.CertFile=other-client.pem in IceSSL.DefaultDir=" + certificates.dir.path() +
         " a certificate of the server's authority?"},
        // Without one, the server's refusal ends the handshake.
        {"a client without a certificate", clientLayers().set("IceSSL.CertFile", "").set("IceSSL.KeyFile", ""),
         "ProtocolException",
         "the TLS handshake with the server at " + tls + std::to_string(server.port()) + " -t 10000 failed: this "
         "client presents no certificate (IceSSL.CertFile is not set), which a server that requires client "
         "certificates refuses"},
        {"a server's certificate for another host",
         Layers().file(clientFile("config.client.ssl")).set("IceSSL.DefaultDir", elsewhere.dir.path())
             .port(named.port()),
         "SecurityException",
         "the server's certificate at " + tls + std::to_string(named.port()) + " -t 10000 does not name "
         "127.0.0.1 (IP address mismatch): IceSSL.CheckCertName=1 requires the host of Hello.Proxy in it"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClientProgram client(c.layers);
        ASSERT_EQ(client.runWith("x\n", waitBound), 1);
        const std::string err = client.err();
        EXPECT_NE(err.find(c.exception), std::string::npos) << err;
        const std::string lastLine = err.substr(err.rfind('\n', err.size() - 2) + 1);
        EXPECT_EQ(lastLine.rfind(clientBinary() + ": " + c.words, 0), 0u) << err;
    }
    EXPECT_EQ(plain.stop(waitBound), 0);
    EXPECT_EQ(named.stop(waitBound), 0);
}

}

}
