// The communicator's one observer, alone: it hands each job its events, as
// the middleware calls it for a caller's connection (its states, its
// dispatches' replies, what it wrote, how it failed).

#include "CallerObserver.h"
#include "GreetingStats.h"
#include "support/QueueFakes.h"
#include "support/Wait.h"

#include <Ice/Current.h>

#include <gtest/gtest.h>

namespace greeting
{

namespace
{

using namespace Ice::Instrumentation;

// One incoming connection as the middleware shows it to the observer: its
// info, the connection itself, and the connection's observer once active.
struct IncomingConnection
{
    explicit IncomingConnection(CallerObserver& observer) :
        observer(observer)
    {
        info->incoming = true;
        con->setInfo(info);
        connection = observer.getConnectionObserver(info, nullptr, ConnectionStateValidating, nullptr);
        connection = observer.getConnectionObserver(info, nullptr, ConnectionStateActive, connection);
    }

    // A dispatch on the connection whose reply is size bytes (as a dispatch
    // observer is told).
    void reply(int size)
    {
        Ice::Current current;
        current.con = con;
        const DispatchObserverPtr dispatch = observer.getDispatchObserver(current, 0);
        ASSERT_TRUE(dispatch);
        dispatch->reply(size);
    }

    void close() { observer.getConnectionObserver(info, nullptr, ConnectionStateClosed, connection); }

    CallerObserver& observer;
    const Ice::TCPConnectionInfoPtr info = new Ice::TCPConnectionInfo();
    const FakeConnectionPtr con = new FakeConnection();
    ConnectionObserverPtr connection;
};

}

// The replies of a connection's dispatches, less what it wrote, reach the
// bound, which cuts that connection (through the registry), and no other;
// the stop closes the connections still open, and not one that closed.
TEST(CallerObserverTest, HandsRepliesToTheBoundAndConnectionsToTheRegistry)
{
    const GreetingStatsPtr stats = new GreetingStats();
    CallerObserver observer;
    observer.start(1000, 0, stats);
    IncomingConnection reading(observer);
    IncomingConnection flooding(observer);
    IncomingConnection gone(observer);
    gone.reply(1);
    gone.close();
    for(int i = 0; i < 1000; ++i)
    {
        reading.reply(1);
        reading.connection->sentBytes(19);
        flooding.reply(1);
    }
    EXPECT_TRUE(waitUntil([&] { return flooding.con->closes() == 1; }, waitBound));
    EXPECT_EQ(reading.con->closes(), 0);
    EXPECT_EQ(stats->count(Reason::UnreadReplies), 1u);

    observer.closeAll();
    EXPECT_EQ(reading.con->closes(), 1);
    EXPECT_EQ(gone.con->closes(), 0);
    observer.stop();
}

// A connection's failures reach the counts: the size limit's always, a
// security failure as a failed handshake only on a secure endpoint before
// the connection is established.
TEST(CallerObserverTest, HandsFailuresToTheCounts)
{
    const GreetingStatsPtr stats = new GreetingStats();
    CallerObserver observer;
    observer.start(0, 0, stats);
    IncomingConnection plain(observer);
    plain.connection->failed("::Ice::MemoryLimitException");
    plain.connection->failed("::Ice::SecurityException");
    EXPECT_EQ(stats->count(Reason::Oversized), 1u);
    EXPECT_EQ(stats->count(Reason::Handshake), 0u);
    observer.stop();
}

}
