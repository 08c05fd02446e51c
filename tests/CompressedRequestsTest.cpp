// Compressed requests refused by the server's own decompression, which the
// middleware's library finds only where the program exports it: built twice,
// linked as the server is (EXPORTED=1: refused, or served once accepted), and
// with a link that leaves it unexported (EXPORTED=0: the middleware would
// decompress with libbz2, and interposed() says so: the server's operations
// refuse to start unless Greeting.AcceptCompressed=1).

#include "CompressedRequests.h"
#include "ConfigurationError.h"
#include "Console.h"
#include "GreetingStats.h"
#include "ServerOperations.h"

#include <Ice/Initialize.h>

#include <bzlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace greeting
{

namespace
{

using Decompress = int (*)(char*, unsigned int*, char*, unsigned int, int, int);
using Compress = int (*)(char*, unsigned int*, char*, unsigned int, int, int, int);

// The function by that name that the middleware's library calls: the first
// the dynamic linker finds (the middleware is linked, so libbz2 is loaded).
template<typename Function>
Function
found(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

class CompressedRequestsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CompressedRequests::stopCounting();
        CompressedRequests::accept(false);
    }

    // What the middleware's decompression makes of a compressed message.
    int decompress(std::string& out)
    {
        std::string text(100000, 'z');
        std::vector<char> compressed(text.size());
        unsigned int compressedSize = static_cast<unsigned int>(compressed.size());
        EXPECT_EQ(found<Compress>("BZ2_bzBuffToBuffCompress")(compressed.data(), &compressedSize, &text[0],
                                                               static_cast<unsigned int>(text.size()), 1, 0, 0),
                  BZ_OK);
        std::vector<char> expanded(text.size());
        unsigned int expandedSize = static_cast<unsigned int>(expanded.size());
        const int result = found<Decompress>("BZ2_bzBuffToBuffDecompress")(expanded.data(), &expandedSize,
                                                                          compressed.data(), compressedSize, 0, 0);
        out.assign(expanded.data(), result == BZ_OK ? expandedSize : 0);
        return result;
    }
};

#if EXPORTED

TEST_F(CompressedRequestsTest, RefusedUnlessAcceptedWhereTheProgramExportsTheRefusal)
{
    EXPECT_TRUE(CompressedRequests::interposed());
    const GreetingStatsPtr stats = new GreetingStats();
    CompressedRequests::accept(false, stats);
    std::string out;
    EXPECT_EQ(decompress(out), BZ_DATA_ERROR);
    EXPECT_EQ(stats->count(Reason::Compressed), 1u);
    CompressedRequests::accept(true, stats);
    EXPECT_EQ(decompress(out), BZ_OK);
    EXPECT_EQ(out, std::string(100000, 'z'));
    EXPECT_EQ(stats->count(Reason::Compressed), 1u);
}

#else

TEST_F(CompressedRequestsTest, ALinkThatLeavesTheRefusalUnexportedIsSeen)
{
    EXPECT_FALSE(CompressedRequests::interposed());
    CompressedRequests::accept(false);
    std::string out;
    // libbz2's own: what the server would serve, were it to start.
    EXPECT_EQ(decompress(out), BZ_OK);
}

// The server's operations, as they are made at start in such a program: they
// refuse to start while compressed requests are to be refused, naming the
// setting that would serve them, and start once it does.
TEST_F(CompressedRequestsTest, TheServerDoesNotStartWhereItCouldNotRefuseThem)
{
    for(const char* accepted : {"0", "1"})
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->setProperty("Ice.MessageSizeMax", "65536");
        initData.properties->setProperty("Greeting.AcceptCompressed", accepted);
        const Ice::CommunicatorPtr communicator = Ice::initialize(initData);
        const ConsolePtr console = new Console("server");
        std::string refusal;
        try
        {
            const ServerOperations operations(console, "server", communicator);
        }
        catch(const ConfigurationError& ex)
        {
            refusal = ex.what();
        }
        if(std::string(accepted) == "0")
        {
            EXPECT_NE(refusal.find("compressed requests cannot be refused"), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("Greeting.AcceptCompressed=1"), std::string::npos) << refusal;
        }
        else
        {
            EXPECT_EQ(refusal, "");
        }
        console->close();
        communicator->destroy();
    }
}

#endif

}

}
