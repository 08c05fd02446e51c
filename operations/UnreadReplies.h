#ifndef UNREAD_REPLIES_H
#define UNREAD_REPLIES_H

#include "GreetingStats.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace greeting
{

// The bound on the replies a connection's caller leaves unread: every reply
// handed to a connection (a dispatch observer's reply(size), whose message
// is size + 18 bytes on the wire) less what the connection has written (its
// observer's sentBytes). A connection whose caller leaves more than
// Greeting.MaxUnreadBytes unread is cut, and counted. The middleware queues
// such replies without any bound of its own: one caller that pipelines pings
// and never reads made the server hold 2.6 GiB in 15 s.
//
// CallerObserver hands it each connection's events; it never calls a
// connection itself, but names the one to cut by its key.
class UnreadReplies final
{
public:
    // One connection's bytes: shared by its observer and its dispatches'
    // observers; never holds the connection.
    class Account : public IceUtil::Shared
    {
    public:
        explicit Account(const void* key) : key(key) {}

        // What the connection is known by (ConnectionRegistry's key).
        const void* const key;

    private:
        friend class UnreadReplies;
        std::atomic<std::int64_t> _replied{0}; // replies handed to the connection, as bytes on the wire
        std::atomic<std::int64_t> _sent{0};    // bytes the connection has written
        std::atomic<bool> _cut{false};         // passed the bound once
    };
    using AccountPtr = IceUtil::Handle<Account>;

    // Where a connection that passed the bound is cut, by its account's key.
    using Cut = std::function<void(const void* key)>;

    UnreadReplies();

    UnreadReplies(const UnreadReplies&) = delete;
    UnreadReplies& operator=(const UnreadReplies&) = delete;

    // Before the first connection: the bound, in bytes (0: none), where the
    // connections cut are counted, and who cuts them.
    void start(std::int64_t maxUnreadBytes, const GreetingStatsPtr& stats, const Cut& cut);

    // No connection is cut or counted any more.
    void stop();

    // A new connection's account.
    AccountPtr open(const void* key);
    // The connection of account has closed.
    void closed(const AccountPtr& account);

    // A reply of size bytes (as a dispatch observer is told) handed to the
    // connection of account; bytes the connection has written.
    void replied(const AccountPtr& account, int size);
    void sent(const AccountPtr& account, int bytes);

private:
    // Set by start(), read by the observers afterwards.
    std::int64_t _maxUnreadBytes;
    GreetingStatsPtr _stats;
    Cut _cut;
    std::atomic<bool> _counting;
};

}

#endif
