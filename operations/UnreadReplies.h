#ifndef UNREAD_REPLIES_H
#define UNREAD_REPLIES_H

#include "GreetingStats.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <map>

namespace greeting
{

// The bounds on the replies that callers leave unread, by the memory those
// replies hold in the server: each connection's (Greeting.MaxUnreadBytes),
// and all connections' together (Greeting.MaxUnreadBytesTotal), beyond which
// the connections that hold the most are cut first, until the rest is within
// the bound. The middleware queues such replies without any bound of its
// own: one caller that pipelines pings and never reads made the server hold
// 2.6 GiB in 15 s.
//
// A reply waits from the moment it is handed to its connection (a dispatch
// observer's reply(size): size + 18 bytes on the wire) until the connection
// has written its last byte (its observer's sentBytes; replies go out in
// order). While it waits it costs the server its bytes on the wire and a
// fixed overhead (queuedReplyOverhead): the middleware's queue entry, its
// buffer's own allocation, and this count's.
//
// CallerObserver hands it each connection's events; it never calls a
// connection itself, but names the one to cut by its key.
class UnreadReplies final
{
public:
    // What one waiting reply costs beyond its bytes on the wire, in bytes
    // of memory: measured with replies of 19 and of 1,032 bytes (see the
    // README of operations/).
    static const std::int64_t queuedReplyOverhead;

    // One connection's replies: shared by its observer and its dispatches'
    // observers; never holds the connection.
    class Account : public IceUtil::Shared
    {
    public:
        explicit Account(const void* key) : key(key) {}

        // What the connection is known by (ConnectionRegistry's key).
        const void* const key;

        // What its waiting replies cost.
        std::int64_t held() const { return _held; }

    private:
        friend class UnreadReplies;
        // Guards what follows but the atomics. Taken alone.
        std::mutex _mutex;
        // Where on the wire each waiting reply ends, in order, as the bytes
        // handed to the connection count them.
        std::deque<std::int64_t> _ends;
        std::int64_t _handed = 0; // bytes of replies handed to the connection
        std::int64_t _sent = 0;   // bytes the connection has written
        std::int64_t _done = 0;   // where the last reply written whole ends
        bool _closed = false;
        std::atomic<std::int64_t> _held{0};
        std::atomic<bool> _cut{false};   // named to be cut, once
        std::int64_t _cutHeld = 0;       // what it held then; guarded by UnreadReplies' _mutex
    };
    using AccountPtr = IceUtil::Handle<Account>;

    // Where a connection is cut, by its account's key.
    using Cut = std::function<void(const void* key)>;

    UnreadReplies();

    UnreadReplies(const UnreadReplies&) = delete;
    UnreadReplies& operator=(const UnreadReplies&) = delete;

    // Before the first connection: the bounds, in bytes of memory (0: none),
    // where the connections cut are counted, and who cuts them.
    void start(std::int64_t maxPerConnection, std::int64_t maxTotal, const GreetingStatsPtr& stats, const Cut& cut);

    // No connection is cut or counted any more.
    void stop();

    // A new connection's account, counted in the total until closed.
    AccountPtr open(const void* key);
    // The connection of account has closed: its replies are gone with it.
    void closed(const AccountPtr& account);

    // A reply of size bytes (as a dispatch observer is told) handed to the
    // connection of account; bytes the connection has written.
    void replied(const AccountPtr& account, int size);
    void sent(const AccountPtr& account, int bytes);

    // What the waiting replies of all open connections cost.
    std::int64_t total() const { return _total; }

private:
    // With _mutex held: names account to be cut, for reason, unless it is already.
    void cut(Account& account, Reason reason);
    // Cuts the connections that hold the most until the rest is within the total's bound.
    void cutLargest();

    // Set by start(), read by the observers afterwards.
    std::int64_t _maxPerConnection;
    std::int64_t _maxTotal;
    GreetingStatsPtr _stats;
    Cut _cut;
    std::atomic<bool> _counting;

    std::atomic<std::int64_t> _total;
    // Guards the open accounts and what the ones named to be cut held then
    // (_cutting: until they close, the total counts on their going).
    std::mutex _mutex;
    std::map<const Account*, AccountPtr> _open;
    std::atomic<std::int64_t> _cutting;
};

}

#endif
