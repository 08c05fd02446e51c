/*
 * Turns running totals of refusals into warning lines, paced for each subject. counted() stores
 * the new total and calls report() if the subject's last line is at least a second old; otherwise
 * the difference between _total and _said keeps what is owed for a later call or flush(). report()
 * has line() compose the text, then moves _said up to _total and clears the details. These steps
 * share one lock, so a count is neither lost nor said twice.
 */
#include "Refusals.h"

#include "ConfigurationError.h"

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
    // The limit counts bytes of the origin, not of the result: 100 escaped bytes give 400
    // characters.
    for(std::size_t i = 0; i < origin.size() && i < 100; ++i)
    {
        // Unsigned, because a plain char from 0x80 up can be negative, and c >> 4 would then index
        // before the start of hex.
        const unsigned char c = static_cast<unsigned char>(origin[i]);
        // The quote and the backslash are escaped as well, so an origin cannot end its own quotes
        // or imitate an escape. A byte 0x1b comes out as \x1b.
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

Refusals::Refusals(const ConsolePtr& console, const std::string& program, const Bounds& bounds) :
    _console(console),
    _program(program),
    _bounds(bounds),
    _total{},
    _said{},
    _reported{}
{
}

void
Refusals::counted(Reason reason, std::uint64_t total, const std::string& detail)
{
    const Subject subject = rowOf(reason).subject;
    if(subject == Subject::None)
    {
        return;
    }
    IceUtil::Mutex::Lock lock(_mutex);
    if(subject == Subject::Origins || subject == Subject::DispatchFailures)
    {
        // Each refusal tells its detail once, whatever the order of the counts.
        Named& named = _named[static_cast<std::size_t>(subject)];
        auto known = std::find_if(named.names.begin(), named.names.end(),
                                  [&](const std::pair<std::string, std::uint64_t>& o) { return o.first == detail; });
        if(known != named.names.end())
        {
            ++known->second;
        }
        else if(named.names.size() < namedOrigins)
        {
            named.names.emplace_back(detail, 1);
        }
        else
        {
            // Counts refusals, not distinct origins: a sixth name refused three times adds 3 here.
            ++named.others;
        }
    }
    std::uint64_t& known = _total[indexOf(reason)];
    // A thread bringing 7 may get the lock after one that brought 8. The 8 already includes it, so
    // the total stays and no line is due.
    if(total <= known)
    {
        return;
    }
    known = total;
    const std::size_t s = static_cast<std::size_t>(subject);
    // _reported lets a subject's first line out at once, as _lastReport means nothing before it.
    if(!_reported[s] || Clock::now() - _lastReport[s] >= std::chrono::seconds(1))
    {
        report(subject);
    }
}

void
Refusals::flush()
{
    IceUtil::Mutex::Lock lock(_mutex);
    for(std::size_t s = 0; s < subjects; ++s)
    {
        // The one-second pace is not applied here, but a subject with nothing owed still writes no
        // line.
        if(unsaid(static_cast<Subject>(s)))
        {
            report(static_cast<Subject>(s));
        }
    }
}

bool
Refusals::unsaid(Subject subject) const
{
    for(const ReasonRow& row : reasonRows)
    {
        if(row.subject == subject && unsaidCount(row.reason) > 0)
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
    // Only after line() has run, since it takes its counts from the old _said.
    for(const ReasonRow& row : reasonRows)
    {
        if(row.subject == subject)
        {
            _said[indexOf(row.reason)] = _total[indexOf(row.reason)];
        }
    }
    const std::size_t s = static_cast<std::size_t>(subject);
    // The names start afresh, so the next line lists only details told after this one.
    _named[s] = Named();
    _lastReport[s] = Clock::now();
    _reported[s] = true;
}

std::uint64_t
Refusals::unsaidCount(Reason reason) const
{
    // Cannot wrap below zero: _total only grows, and _said is only ever copied from it. With 12
    // told and 9 said, 3 are owed.
    return _total[indexOf(reason)] - _said[indexOf(reason)];
}

std::string
Refusals::words(const ReasonRow& row) const
{
    std::string text = row.words;
    const std::string::size_type mark = text.find("%b");
    if(mark != std::string::npos)
    {
        const auto bound = row.bound ? _bounds.find(row.bound) : _bounds.end();
        const std::int64_t value = bound != _bounds.end() ? bound->second : 0;
        // With Greeting.MaxWaiting at 100, "because %b waited already" becomes "because 100
        // greetings waited already"; at 1 it reads "1 greeting". A row without boundOne gets the
        // bare number, its unit being in the words.
        text.replace(mark, 2,
                     row.boundOne ? plural(static_cast<std::uint64_t>(value), row.boundOne, row.boundMany)
                                  : std::to_string(value));
    }
    return text;
}

// For 3 QueueFull and 2 ShareFull owed, the line reads "refused 5 delayed greetings with
// Demo::RequestCanceledException: 3 because ..., 2 because ...; 40 since the start", if 40 is the
// sum of both totals.
std::string
Refusals::line(Subject subject) const
{
    std::uint64_t unsaidAll = 0;
    std::uint64_t total = 0;
    std::size_t rows = 0;
    for(const ReasonRow& row : reasonRows)
    {
        if(row.subject == subject)
        {
            unsaidAll += unsaidCount(row.reason);
            total += _total[indexOf(row.reason)];
            // Counts the subject's rows in the table, whether or not they occurred, so a lone
            // QueueFull still shows its own count.
            ++rows;
        }
    }
    const SubjectRow& said = rowOf(subject);
    std::ostringstream out;
    out << said.verb << " " << plural(unsaidAll, said.one, said.many) << said.words;
    const char* separator = " ";
    for(const ReasonRow& row : reasonRows)
    {
        if(row.subject != subject)
        {
            continue;
        }
        if(rows == 1)
        {
            // The only row's count already stands at the head of the line, so just its words
            // follow.
            out << " " << words(row);
        }
        else if(unsaidCount(row.reason) > 0)
        {
            // Only the reasons that occurred: a reason can occur only with its bound set.
            out << separator << unsaidCount(row.reason) << " " << words(row);
            separator = ", ";
        }
    }
    const Named& named = _named[static_cast<std::size_t>(subject)];
    const bool origins = subject == Subject::Origins;
    // Starts the list of details again with a space, since the words before it end in a colon.
    separator = " ";
    for(const auto& name : named.names)
    {
        // An exception's name is the server's own text; an origin the caller's.
        out << separator << name.second << (origins ? " from " + shown(name.first) : " " + name.first);
        separator = ", ";
    }
    if(named.others > 0)
    {
        out << separator << named.others << (origins ? " from other origins" : " of other exceptions");
    }
    out << "; " << total << " since the start";
    return out.str();
}

}
