// The mutual-TLS configuration pair: only callers with a certificate of the
// server's authority may greet or shut the server down.

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

const std::chrono::seconds bound(20);

std::string
sourceFile(const std::string& path)
{
    return std::string(SOURCE_DIR) + "/" + path;
}

// A fresh authority and certificates, and the real server started with its
// shipped TLS configuration on a free port.
class TlsTest : public ::testing::Test
{
protected:
    TlsTest() :
        port(freePort())
    {
        const std::string make = sourceFile("scripts/make-certs.sh") + " " + certs.path() + " >/dev/null";
        if(std::system(make.c_str()) != 0)
        {
            throw std::runtime_error("cannot make certificates");
        }
        // The shipped files, then this test's port on top.
        serverDir.write("config.server", commonSettings());
        serverDir.write("port", "Hello.Endpoints=ssl -h 127.0.0.1 -p " + std::to_string(port) + "\n");
        server.reset(new Process({serverBinary(),
                                  "--Ice.Config=" + sourceFile("server/config.server.ssl") + "," + serverDir.path() + "/port",
                                  "--IceSSL.DefaultDir=" + certs.path()},
                                 serverDir.path()));
        if(!waitForPort(port, bound))
        {
            throw std::runtime_error("TLS server did not start: " + server->err());
        }
    }

    // A caller in this process, with the given certificate (none when empty)
    // signed by the given authority, which trusts the server's authority.
    Demo::HelloPrx caller(const std::string& certificate)
    {
        std::map<std::string, std::string> settings = {
            {"Ice.Plugin.IceSSL", "IceSSL:createIceSSL"},
            {"IceSSL.DefaultDir", certs.path()},
            {"IceSSL.CAs", "ca.pem"},
            {"IceSSL.VerifyPeer", "2"},
        };
        if(!certificate.empty())
        {
            settings["IceSSL.CertFile"] = certificate + ".pem";
            settings["IceSSL.KeyFile"] = certificate + ".key";
        }
        communicators.push_back(testCommunicator(settings));
        return Demo::HelloPrx::uncheckedCast(communicators.back()->stringToProxy(
            "hello:ssl -h 127.0.0.1 -p " + std::to_string(port) + " -t 10000"));
    }

    ~TlsTest()
    {
        for(const auto& c : communicators)
        {
            c->destroy();
        }
    }

    TempDir certs;
    TempDir serverDir;
    int port;
    std::unique_ptr<Process> server;
    std::vector<Ice::CommunicatorPtr> communicators;
};

TEST_F(TlsTest, TheClientWithItsCertificateGreetsAndShutsDown)
{
    TempDir clientDir;
    clientDir.write("config.client", commonSettings());
    clientDir.write("port", "Hello.Proxy=hello:ssl -h 127.0.0.1 -p " + std::to_string(port) + "\n");
    Process client({clientBinary(),
                    "--Ice.Config=" + sourceFile("client/config.client.ssl") + "," + clientDir.path() + "/port",
                    "--IceSSL.DefaultDir=" + certs.path()},
                   clientDir.path());
    client.write("i\ns\n");
    client.closeInput();
    EXPECT_EQ(client.wait(bound), 0);
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(server->wait(bound), 0);
    EXPECT_EQ(server->out(), "Hello World!\nShutting down...\n");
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

    // Plain TCP on the TLS port gets nowhere either.
    const Ice::CommunicatorPtr plain = testCommunicator();
    communicators.push_back(plain);
    EXPECT_THROW(Demo::HelloPrx::uncheckedCast(plain->stringToProxy("hello:tcp -h 127.0.0.1 -p " +
                                                                    std::to_string(port) + " -t 2000"))
                     ->shutdown(),
                 Ice::LocalException);

    EXPECT_TRUE(server->running());
    EXPECT_EQ(server->out(), "");
    EXPECT_NO_THROW(caller("client")->sayHello(0, bytes));
}

}
