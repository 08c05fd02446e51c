// The mutual-TLS configuration pair: only callers with a certificate of the
// server's authority may greet or shut the server down.

#include "support/Caller.h"
#include "support/Certificates.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace greeting
{

namespace
{

const std::chrono::seconds bound(20);

// The real server started with its shipped TLS configuration on a free port,
// the fresh certificates in place of ../certs.
class TlsTest : public ::testing::Test
{
protected:
    TlsTest() :
        server(Layers().file(serverFile("config.server.ssl")).set("IceSSL.DefaultDir", certificates.dir.path()))
    {
        server.waitUntilReady(bound);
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
    EXPECT_EQ(client.runWith("i\ns\n", bound), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(server.wait(bound), 0);
    EXPECT_EQ(server.out(), "Hello World!\nShutting down...\n");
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
    }

    // Plain TCP on the TLS port gets nowhere either: the server never
    // validates the connection, so the call times out.
    communicators.push_back(testCommunicator(clientLayers(false)));
    EXPECT_THROW(helloProxy(communicators.back())->ice_timeout(2000)->shutdown(), Ice::LocalException);

    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.out(), "");
    EXPECT_NO_THROW(caller("client")->sayHello(0, bytes));
}

}

}
