#include "Refusals.h"

#include "ConfigurationError.h"
#include "GreetingStats.h"

#include <algorithm>
#include <sstream>

namespace greeting
{

namespace
{

// An origin as a line shows it: quoted, at most 100 characters, anything but
// printable ASCII as \xNN, so that a caller's header cannot write to the
// terminal or the journal.
std::string
shown(const std::string& origin)
{
    static const char hex[] = "0123456789abcdef";
    std::string text = "'";
    for(std::size_t i = 0; i < origin.size() && i < 100; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(origin[i]);
        if(c < 0x20 || c >= 0x7f || c == '\\' || c == '\'')
        {
            text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
        else
        {
            text += static_cast<char>(c);
        }
    }
    return text + (origin.size() > 100 ? "...'" : "'");
}

std::string
plural(std::uint64_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}

Refusals::Refusals(const ConsolePtr& console, const std::string& program, std::size_t maxWaiting,
                   std::size_t maxWaitingPerConnection, std::int64_t maxUnreadBytes, std::int64_t messageSizeMax) :
    _console(console),
    _program(program),
    _maxWaiting(maxWaiting),
    _maxWaitingPerConnection(maxWaitingPerConnection),
    _maxUnreadBytes(maxUnreadBytes),
    _messageSizeMax(messageSizeMax),
    _total{},
    _said{},
    _reported{},
    _otherOrigins(0)
{
}

std::size_t
Refusals::subjectOf(Reason reason)
{
    switch(reason)
    {
    case Reason::QueueFull:
    case Reason::ShareFull:
        return Greetings;
    case Reason::Compressed:
        return CompressedRequests;
    case Reason::Origin:
        return Origins;
    case Reason::Handshake:
        return Handshakes;
    case Reason::UnreadReplies:
        return UnreadConnections;
    case Reason::Oversized:
        return OversizedRequests;
    case Reason::Stop:
    case Reason::CallerGone:
        break;
    }
    return subjects;
}

void
Refusals::counted(Reason reason, std::uint64_t total, const std::string& origin)
{
    const std::size_t subject = subjectOf(reason);
    if(subject == subjects)
    {
        return;
    }
    IceUtil::Mutex::Lock lock(_mutex);
    if(reason == Reason::Origin)
    {
        // Each refusal tells its origin once, whatever the order of the counts.
        auto known = std::find_if(_origins.begin(), _origins.end(),
                                  [&](const std::pair<std::string, std::uint64_t>& o) { return o.first == origin; });
        if(known != _origins.end())
        {
            ++known->second;
        }
        else if(_origins.size() < namedOrigins)
        {
            _origins.emplace_back(origin, 1);
        }
        else
        {
            ++_otherOrigins;
        }
    }
    std::uint64_t& known = _total[indexOf(reason)];
    if(total <= known)
    {
        return;
    }
    known = total;
    if(!_reported[subject] || Clock::now() - _lastReport[subject] >= std::chrono::seconds(1))
    {
        report(static_cast<Subject>(subject));
    }
}

void
Refusals::flush()
{
    IceUtil::Mutex::Lock lock(_mutex);
    for(std::size_t s = 0; s < subjects; ++s)
    {
        if(unsaid(static_cast<Subject>(s)))
        {
            report(static_cast<Subject>(s));
        }
    }
}

bool
Refusals::unsaid(Subject subject) const
{
    for(std::size_t r = 0; r < reasons; ++r)
    {
        if(subjectOf(static_cast<Reason>(r)) == subject && _total[r] > _said[r])
        {
            return true;
        }
    }
    return false;
}

void
Refusals::report(Subject subject)
{
    // The console never waits, so this is said with the lock held: the lines keep their order.
    // A warning in the journal under the service unit.
    _console->error(journalPriority(4) + _program + ": " + line(subject));
    for(std::size_t r = 0; r < reasons; ++r)
    {
        if(subjectOf(static_cast<Reason>(r)) == subject)
        {
            _said[r] = _total[r];
        }
    }
    if(subject == Origins)
    {
        _origins.clear();
        _otherOrigins = 0;
    }
    _lastReport[subject] = Clock::now();
    _reported[subject] = true;
}

std::uint64_t
Refusals::unsaidCount(Reason reason) const
{
    return _total[indexOf(reason)] - _said[indexOf(reason)];
}

std::string
Refusals::line(Subject subject) const
{
    std::ostringstream out;
    switch(subject)
    {
    case Greetings:
    {
        const std::uint64_t full = unsaidCount(Reason::QueueFull);
        const std::uint64_t share = unsaidCount(Reason::ShareFull);
        out << "refused " << plural(full + share, "delayed greeting", "delayed greetings")
            << " with Demo::RequestCanceledException:";
        // Only the reasons that occurred: a reason can occur only with its bound set.
        if(full > 0)
        {
            out << " " << full << " because " << plural(_maxWaiting, "greeting", "greetings")
                << " waited already (Greeting.MaxWaiting)" << (share > 0 ? "," : "");
        }
        if(share > 0)
        {
            out << " " << share << " because their connection had "
                << plural(_maxWaitingPerConnection, "greeting", "greetings")
                << " waiting already (Greeting.MaxWaitingPerConnection)";
        }
        out << "; " << GreetingStats::refusedGreetings(_total) << " since the start";
        break;
    }
    case CompressedRequests:
        out << "refused " << plural(unsaidCount(Reason::Compressed), "compressed request", "compressed requests")
            << " and closed the connection of each (Greeting.AcceptCompressed=1 would serve them); "
            << _total[indexOf(Reason::Compressed)] << " since the start";
        break;
    case Origins:
    {
        out << "refused " << plural(unsaidCount(Reason::Origin), "request", "requests")
            << " from web pages whose origin Greeting.Origins does not list, with Ice::ObjectNotExistException:";
        const char* separator = " ";
        for(const auto& origin : _origins)
        {
            out << separator << origin.second << " from " << shown(origin.first);
            separator = ", ";
        }
        if(_otherOrigins > 0)
        {
            out << separator << _otherOrigins << " from other origins";
        }
        out << "; " << _total[indexOf(Reason::Origin)] << " since the start";
    }
        break;
    case Handshakes:
        out << "refused " << plural(unsaidCount(Reason::Handshake), "TLS connection", "TLS connections")
            << " whose handshake failed, most likely for the caller's certificate: the server checks it against "
               "the authority of IceSSL.CAs, and with IceSSL.VerifyPeer=2 refuses a caller without one; "
            << _total[indexOf(Reason::Handshake)] << " since the start";
        break;
    case UnreadConnections:
        out << "closed " << plural(unsaidCount(Reason::UnreadReplies), "connection", "connections")
            << " forcefully whose caller left more than " << _maxUnreadBytes
            << " bytes of replies unread (Greeting.MaxUnreadBytes); " << _total[indexOf(Reason::UnreadReplies)] << " since the start";
        break;
    case OversizedRequests:
        out << "refused " << plural(unsaidCount(Reason::Oversized), "request", "requests") << " larger than "
            << _messageSizeMax << " KiB (Ice.MessageSizeMax) and closed the connection of each; " << _total[indexOf(Reason::Oversized)]
            << " since the start";
        break;
    }
    return out.str();
}

}
