/*
 * Keeps a running cost of the replies each connection has not yet written, and a total over all of
 * them. replied() adds a reply's cost and checks the bounds, sent() takes it off once the reply is
 * written whole, and closed() takes off whatever is left. The account's lock and _mutex are never
 * held together: the cutting code reads the accounts' atomics instead.
 */
#include "UnreadReplies.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace greeting
{

namespace
{

// The reply's header and request id and status around the size that a
// dispatch observer is told: what the reply takes on the wire beyond it.
const int replyOverhead = 18;

}

const std::int64_t UnreadReplies::queuedReplyOverhead = 380;

UnreadReplies::UnreadReplies() :
    _maxPerConnection(0),
    _maxTotal(0),
    _counting(false),
    _total(0),
    _cutting(0)
{
}

void
UnreadReplies::start(std::int64_t maxPerConnection, std::int64_t maxTotal, const GreetingStatsPtr& stats,
                     const Cut& cut)
{
    _maxPerConnection = maxPerConnection;
    _maxTotal = maxTotal;
    _stats = stats;
    _cut = cut;
    // Set last, since replied() reads the bounds only after it has seen this flag true.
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
    const AccountPtr account = new Account(key);
    std::lock_guard<std::mutex> lock(_mutex);
    _open[account.get()] = account;
    return account;
}

void
UnreadReplies::closed(const AccountPtr& account)
{
    std::int64_t held;
    {
        std::lock_guard<std::mutex> lock(account->_mutex);
        account->_closed = true;
        account->_ends.clear();
        held = account->_held.exchange(0);
    }
    // The total falls before _cutting does; the other way round, total - _cutting would briefly
    // look too high and could cost another connection its place.
    _total -= held;
    std::lock_guard<std::mutex> lock(_mutex);
    if(_open.erase(account.get()) > 0 && account->_cut)
    {
        _cutting -= account->_cutHeld;
    }
}

void
UnreadReplies::replied(const AccountPtr& account, int size)
{
    // For a size of 1,000, wire is 1,018 and cost is 1,398.
    const std::int64_t wire = size + replyOverhead;
    const std::int64_t cost = wire + queuedReplyOverhead;
    std::int64_t held;
    {
        std::lock_guard<std::mutex> lock(account->_mutex);
        if(account->_closed)
        {
            return;
        }
        account->_handed += wire;
        account->_ends.push_back(account->_handed);
        held = account->_held += cost;
    }
    const std::int64_t total = _total += cost;
    if(!_counting)
    {
        return;
    }
    if(_maxPerConnection > 0 && held > _maxPerConnection && !account->_cut)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        cut(*account, Reason::UnreadReplies);
    }
    else if(_maxTotal > 0 && total - _cutting > _maxTotal)
    {
        cutLargest();
    }
}

void
UnreadReplies::sent(const AccountPtr& account, int bytes)
{
    std::int64_t freed = 0;
    {
        std::lock_guard<std::mutex> lock(account->_mutex);
        account->_sent += bytes;
        while(!account->_ends.empty() && account->_ends.front() <= account->_sent)
        {
            // With two such replies the ends are 1,018 and 2,036. After 1,500 bytes sent, the
            // first frees 1,018 - 0 + 380 = 1,398; the second stays whole until 2,036 is reached.
            freed += account->_ends.front() - account->_done + queuedReplyOverhead;
            account->_done = account->_ends.front();
            account->_ends.pop_front();
        }
        account->_held -= freed;
    }
    _total -= freed;
}

void
UnreadReplies::cut(Account& account, Reason reason)
{
    // An account that closed before _mutex was taken is no longer in _open, and nothing would ever
    // take its share off _cutting again.
    if(account._cut.exchange(true) || _open.count(&account) == 0)
    {
        return;
    }
    account._cutHeld = account._held;
    _cutting += account._cutHeld;
    _stats->refused(reason);
    // Called with _mutex held, so the callback must not call open() or closed() on this thread.
    _cut(account.key);
}

void
UnreadReplies::cutLargest()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::int64_t over = _total - _cutting - _maxTotal;
    if(over <= 0)
    {
        return;
    }
    // The amounts are copied first because _held can change during the sort, which needs a steady
    // order.
    std::vector<std::pair<std::int64_t, Account*>> holders;
    for(const auto& open : _open)
    {
        if(!open.second->_cut)
        {
            holders.emplace_back(open.second->_held, open.second.get());
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const std::pair<std::int64_t, Account*>& a, const std::pair<std::int64_t, Account*>& b) {
                  return a.first > b.first;
              });
    for(const auto& holder : holders)
    {
        if(over <= 0 || holder.first <= 0)
        {
            break;
        }
        cut(*holder.second, Reason::UnreadTotal);
        // If over is 200 and the holders have 150, 100 and 50, the first two are cut and the third
        // stays.
        over -= holder.first;
    }
}

}
