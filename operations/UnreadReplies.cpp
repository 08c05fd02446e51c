#include "UnreadReplies.h"

namespace greeting
{

namespace
{

// The reply's header and request id and status around the size that a
// dispatch observer is told: what the reply takes on the wire beyond it.
const int replyOverhead = 18;

}

UnreadReplies::UnreadReplies() :
    _maxUnreadBytes(0),
    _counting(false)
{
}

void
UnreadReplies::start(std::int64_t maxUnreadBytes, const GreetingStatsPtr& stats, const Cut& cut)
{
    _maxUnreadBytes = maxUnreadBytes;
    _stats = stats;
    _cut = cut;
    _counting = true;
}

void
UnreadReplies::stop()
{
    _counting = false;
}

UnreadReplies::AccountPtr
UnreadReplies::open(const void* key)
{
    return new Account(key);
}

void
UnreadReplies::closed(const AccountPtr&)
{
}

void
UnreadReplies::replied(const AccountPtr& account, int size)
{
    const std::int64_t replied = account->_replied += size + replyOverhead;
    if(!_counting || _maxUnreadBytes <= 0 || replied - account->_sent <= _maxUnreadBytes ||
       account->_cut.exchange(true))
    {
        return;
    }
    _stats->refused(Reason::UnreadReplies);
    _cut(account->key);
}

void
UnreadReplies::sent(const AccountPtr& account, int bytes)
{
    account->_sent += bytes;
}

}
