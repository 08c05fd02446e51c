// The registry of the callers' connections, alone: a stop closes those still
// open, a cut closes one on the registry's own thread, a closed one is let
// go of.

#include "ConnectionRegistry.h"
#include "support/QueueFakes.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace greeting
{

// closeAll closes every connection known and still open, at once; one that
// closed is no longer known, and is let go of.
TEST(ConnectionRegistryTest, AStopClosesEveryConnectionStillOpen)
{
    ConnectionRegistry registry;
    registry.start();
    const FakeConnectionPtr first = new FakeConnection();
    const FakeConnectionPtr second = new FakeConnection();
    const FakeConnectionPtr gone = new FakeConnection();
    int keys[3];
    registry.add(&keys[0], first);
    registry.add(&keys[1], second);
    registry.add(&keys[2], gone);
    registry.closed(&keys[2]);
    EXPECT_EQ(registry.size(), 2u);
    registry.closeAll();
    EXPECT_EQ(first->closes(), 1);
    EXPECT_EQ(second->closes(), 1);
    EXPECT_EQ(gone->closes(), 0);
    // Let go of on the registry's thread: the test's handle is the last.
    EXPECT_TRUE(waitUntil([&] { return gone->__getRef() == 1; }, waitBound));
    registry.stop();
}

// A cut closes its connection alone, on the registry's thread; a key not
// known (closed, or never dispatched), and any cut after the stop, close
// nothing.
TEST(ConnectionRegistryTest, ACutClosesItsConnectionAlone)
{
    ConnectionRegistry registry;
    registry.start();
    const FakeConnectionPtr cut = new FakeConnection();
    const FakeConnectionPtr other = new FakeConnection();
    int keys[3];
    registry.add(&keys[0], cut);
    registry.add(&keys[1], other);
    registry.cut(&keys[0]);
    registry.cut(&keys[2]);
    EXPECT_TRUE(waitUntil([&] { return cut->closes() == 1; }, waitBound));
    registry.stop();
    registry.cut(&keys[1]);
    EXPECT_EQ(other->closes(), 0);
}

}
