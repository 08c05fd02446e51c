#include "MetricsServer.h"

#include "ConfigurationError.h"
#include "PrometheusText.h"
#include "Reasons.h"
#include "WholeNumber.h"

#include <Ice/Metrics.h>

#include <microhttpd.h>

#include <cerrno>
#include <cstring>
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace greeting
{

namespace
{

const char* const metricsView = "Greeting";

// Connections the page holds at once; beyond them a newcomer takes the place
// of the one not being answered that has sent least for the time it has
// held its slot (ScrapeSlots). Each costs a descriptor and the daemon's
// 32 KiB of buffers.
const unsigned int connectionLimit = 256;
// Of them, the last accepted that go only when no older one can (their
// request may be on its way): a quarter.
const unsigned int newestSpared = connectionLimit / 4;

// The daemon's own limit lies above: a connection given up still counts there
// until the daemon's next round closes it. Past that limit, newcomers wait
// in the listening socket's queue, which is long enough for a burst of them.
const unsigned int daemonConnectionLimit = connectionLimit + 64;
const int listenQueue = 1024;

// Seconds a connection may stay silent, while its request comes in or
// between requests.
const unsigned int connectionTimeout = 2;

int
portOf(const sockaddr_storage& address)
{
    if(address.ss_family == AF_INET)
    {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if(address.ss_family == AF_INET6)
    {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104: reachable from this host alone.
bool
isLoopback(const sockaddr_storage& address)
{
    if(address.ss_family == AF_INET)
    {
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    }
    if(address.ss_family == AF_INET6)
    {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

// The address in numbers, without its port.
std::string
numericHost(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    return getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0 ? host : "";
}

// 0.0.0.0 or ::, every interface's.
bool
isEveryInterface(const sockaddr_storage& address)
{
    if(address.ss_family == AF_INET)
    {
        return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if(address.ss_family == AF_INET6)
    {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    return false;
}

// A socket listening on address (HOST:PORT, the host an IPv6 address in
// brackets or a name or IPv4 address). The caller owns it.
int
listenOn(const std::string& address)
{
    const std::string setting = "Greeting.Metrics=" + address;
    const std::string::size_type colon = address.rfind(':');
    if(colon == std::string::npos || colon == 0 || colon + 1 == address.size())
    {
        throw ConfigurationError(setting + " is not HOST:PORT (for example 127.0.0.1:9464)");
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if(host.size() > 2 && host.front() == '[' && host.back() == ']')
    {
        host = host.substr(1, host.size() - 2);
    }
    int number = 0;
    if(parseWholeNumber(port, number) != WholeNumberText::Whole || number < 1 || number > 65535 ||
       (host.find(':') != std::string::npos && address[0] != '['))
    {
        throw ConfigurationError(setting + " is not HOST:PORT with a port from 1 to 65535");
    }

    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if(lookup != 0)
    {
        throw ConfigurationError(setting + ": the host " + host + " is unknown (" + gai_strerror(lookup) + ")");
    }
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const int one = 1;
    const bool listening = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                           bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, listenQueue) == 0;
    const int error = errno;
    freeaddrinfo(found);
    if(!listening)
    {
        if(fd >= 0)
        {
            close(fd);
        }
        throw std::runtime_error("cannot listen for metrics on " + address + ": " + std::strerror(error));
    }
    return fd;
}

MHD_Result
send(MHD_Connection* connection, unsigned int status, const std::string& body, const char* contentType)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if(!response)
    {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    if(status == MHD_HTTP_METHOD_NOT_ALLOWED)
    {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// The bytes the kernel has received on a connection's socket, read or not:
// what its caller has achieved so far.
std::uint64_t
bytesReceived(int fd)
{
    tcp_info info = {};
    socklen_t length = sizeof info;
    if(fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
       length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    {
        return 0;
    }
    return info.tcpi_bytes_received;
}

ScrapeSlots::Connection*
slotOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ScrapeSlots::Connection*>(info->socket_context) : nullptr;
}

// Called on the daemon's thread as each connection is accepted and closed.
// The daemon closes a socket only after telling of it, on this same thread,
// so a socket given up here is still the connection's own.
void
connectionEvent(void* slots, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code)
{
    ScrapeSlots& s = *static_cast<ScrapeSlots*>(slots);
    if(code == MHD_CONNECTION_NOTIFY_STARTED)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        int giveUp = -1;
        *context = s.opened(info ? info->connect_fd : -1, ScrapeSlots::Clock::now(), giveUp);
        if(giveUp >= 0)
        {
            // The daemon reads the end of the stream and closes it in its
            // next round.
            shutdown(giveUp, SHUT_RDWR);
        }
    }
    else if(*context)
    {
        s.closed(static_cast<ScrapeSlots::Connection*>(*context));
        *context = nullptr;
    }
}

// Called on the daemon's thread when a request's answer is out (or failed).
void
requestCompleted(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    if(ScrapeSlots::Connection* slot = slotOf(connection))
    {
        ScrapeSlots::answering(slot, false);
    }
}

// Called on the daemon's thread for each request, once its headers are in.
MHD_Result
answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
       std::size_t*, void**)
{
    if(ScrapeSlots::Connection* slot = slotOf(connection))
    {
        ScrapeSlots::answering(slot, true);
    }
    if(std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    {
        return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET /metrics\n", "text/plain; charset=utf-8");
    }
    if(std::strcmp(url, "/metrics") != 0)
    {
        return send(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n", "text/plain; charset=utf-8");
    }
    try
    {
        return send(connection, MHD_HTTP_OK, static_cast<const MetricsServer*>(self)->render(),
                    "text/plain; version=0.0.4; charset=utf-8");
    }
    catch(const std::exception& ex)
    {
        return send(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, std::string(ex.what()) + "\n",
                    "text/plain; charset=utf-8");
    }
}

// The label of an answered greeting's kind on the page.
const char*
kindLabel(GreetingStats::Outcome outcome)
{
    return outcome == GreetingStats::Outcome::Immediate ? "immediate" : "belated";
}

// A family of counts by reason, as its rows make it: its HELP the family's
// words, then each row's ("label (words)" where the samples carry the
// label), and a sample for each row, or for their sum.
void
reasonFamily(PrometheusText& page, Family family, const GreetingStats::CountsByReason& byReason)
{
    const FamilyRow& f = rowOf(family);
    std::vector<const ReasonRow*> rows;
    for(const ReasonRow& row : reasonRows)
    {
        if(row.family == family)
        {
            rows.push_back(&row);
        }
    }
    std::string help = f.help;
    double sum = 0;
    for(std::size_t i = 0; i < rows.size(); ++i)
    {
        if(i > 0)
        {
            help += i + 1 < rows.size() ? ", " : f.labelled ? " or " : ", or ";
        }
        help += f.labelled ? std::string(rows[i]->label) + " (" + rows[i]->help + ")" : rows[i]->help;
        sum += static_cast<double>(byReason[indexOf(rows[i]->reason)]);
    }
    page.family(f.name, "counter", help + ".");
    if(!f.labelled)
    {
        page.sample(f.name, sum);
        return;
    }
    for(const ReasonRow* row : rows)
    {
        page.sample(f.name, static_cast<double>(byReason[indexOf(row->reason)]), {{"reason", row->label}});
    }
}

}

MetricsServer::MetricsServer(const std::string& address, const GreetingStatsPtr& stats,
                             const Ice::CommunicatorPtr& communicator) :
    _stats(stats),
    _communicator(communicator),
    _slots(connectionLimit, newestSpared, &bytesReceived),
    _daemon(nullptr),
    _port(0),
    _loopback(false),
    _everyInterface(false)
{
    const int fd = listenOn(address);
    sockaddr_storage listening = {};
    socklen_t length = sizeof listening;
    if(getsockname(fd, reinterpret_cast<sockaddr*>(&listening), &length) == 0)
    {
        _port = portOf(listening);
        _loopback = isLoopback(listening);
        _address = numericHost(reinterpret_cast<const sockaddr*>(&listening), length);
        _everyInterface = isEveryInterface(listening);
    }
    // A scraper sends its request at once and reads the page at once. A
    // connection that is silent for connectionTimeout seconds is closed, and
    // when slow ones hold every slot (a header byte a second keeps them under
    // that time-out), the slowest of them gives its slot to the newcomer. See
    // server/README.md for what was measured.
    _daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, &answer, this,
                               MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, daemonConnectionLimit,
                               MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeout, MHD_OPTION_NOTIFY_CONNECTION,
                               &connectionEvent, &_slots, MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, nullptr,
                               MHD_OPTION_END);
    if(!_daemon)
    {
        close(fd);
        throw std::runtime_error("cannot serve metrics on " + address);
    }
}

MetricsServer::~MetricsServer()
{
    // Joins the daemon's thread and closes the listening socket.
    MHD_stop_daemon(_daemon);
}

bool
MetricsServer::holds(const std::string& host, int port) const
{
    if(port != _port)
    {
        return false;
    }
    if(host.empty() || host == "*" || _everyInterface)
    {
        return true;
    }
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if(getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
    {
        return false;
    }
    bool same = false;
    for(const addrinfo* a = found; a && !same; a = a->ai_next)
    {
        const std::string numbers = numericHost(a->ai_addr, a->ai_addrlen);
        same = numbers == _address ||
               (a->ai_family == AF_INET && numbers == "0.0.0.0") || (a->ai_family == AF_INET6 && numbers == "::");
    }
    freeaddrinfo(found);
    return same;
}

void
MetricsServer::configure(const Ice::PropertiesPtr& properties)
{
    if(properties->getProperty("Greeting.Metrics").empty())
    {
        return;
    }
    if(properties->getProperty("Ice.Admin.Enabled").empty())
    {
        properties->setProperty("Ice.Admin.Enabled", "1");
    }
    const std::string view = std::string("IceMX.Metrics.") + metricsView;
    properties->setProperty(view + ".Map.Dispatch.GroupBy", "operation");
    properties->setProperty(view + ".Map.Dispatch.Accept.parent", "Hello");
    // Only the interface's own operations: a caller may send any name at
    // all, and each would become a label of its own on the page (bytes that
    // are no UTF-8 would make the page unreadable to the scraper).
    properties->setProperty(view + ".Map.Dispatch.Accept.operation",
                            "^(sayHello|shutdown|ice_isA|ice_ping|ice_id|ice_ids)$");
    properties->setProperty(view + ".Map.Connection.GroupBy", "parent");
    properties->setProperty(view + ".Map.Connection.Accept.parent", "Hello");
}

std::string
MetricsServer::render() const
{
    PrometheusText page;
    const GreetingStats::Snapshot s = _stats->snapshot();

    page.family("greeting_waiting", "gauge", "Delayed greetings waiting for their answer.");
    page.sample("greeting_waiting", static_cast<double>(s.waiting));

    page.family("greeting_answered_total", "counter",
                "Greetings answered normally, by kind: immediate (delay 0) or belated (after the delay).");
    for(GreetingStats::Outcome outcome : {GreetingStats::Outcome::Immediate, GreetingStats::Outcome::Belated})
    {
        page.sample("greeting_answered_total", static_cast<double>(s.byOutcome[static_cast<std::size_t>(outcome)]),
                    {{"kind", kindLabel(outcome)}});
    }

    // The counts that the server's refusal warnings say, each reason's row
    // in its family.
    for(const Family family : {Family::Refused, Family::RequestsRefused, Family::Cancelled, Family::Dropped})
    {
        reasonFamily(page, family, s.byReason);
    }

    page.family("greeting_failed_total", "counter", "Greetings answered with an exception other than a cancellation.");
    page.sample("greeting_failed_total",
                static_cast<double>(s.byOutcome[static_cast<std::size_t>(GreetingStats::Outcome::Failed)]));

    page.histogram("greeting_duration_seconds", "Time from the dispatch of a greeting to its answer, whatever the answer.",
                   std::vector<double>(GreetingStats::bucketLimits.begin(), GreetingStats::bucketLimits.end()),
                   std::vector<std::uint64_t>(s.buckets.begin(), s.buckets.end()), s.secondsSum);

    // The middleware's own figures, from its Metrics facet.
    IceMX::MetricsView view;
    const IceMX::MetricsAdminPtr admin =
        IceMX::MetricsAdminPtr::dynamicCast(_communicator->findAdminFacet("Metrics"));
    if(admin)
    {
        try
        {
            Ice::Long timestamp;
            view = admin->getMetricsView(metricsView, timestamp);
        }
        catch(const IceMX::UnknownMetricsView&)
        {
            // Turned off through the admin facet: the page goes without.
        }
    }

    // Each family: one sample per entry of the middleware's map, labelled
    // with the entry's id (the operation, or the adapter).
    struct Family
    {
        const char* map;
        const char* label;
        const char* name;
        const char* type;
        const char* help;
        double (*value)(const IceMX::MetricsPtr&);
    };
    static const Family families[] = {
        {"Dispatch", "operation", "ice_dispatch_current", "gauge",
         "Requests being dispatched or waiting for their answer, by operation (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->current); }},
        {"Dispatch", "operation", "ice_dispatch_total", "counter",
         "Requests dispatched, by operation (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->total); }},
        {"Dispatch", "operation", "ice_dispatch_user_exceptions_total", "counter",
         "Requests answered with a user exception (Demo::RequestCanceledException), by operation (the "
         "middleware's metrics).",
         [](const IceMX::MetricsPtr& m) {
             const IceMX::DispatchMetricsPtr d = IceMX::DispatchMetricsPtr::dynamicCast(m);
             return d ? static_cast<double>(d->userException) : 0.0;
         }},
        {"Dispatch", "operation", "ice_dispatch_failures_total", "counter",
         "Requests that failed with a middleware exception, by operation (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->failures); }},
        {"Dispatch", "operation", "ice_dispatch_seconds_total", "counter",
         "Time that finished requests took in all, by operation (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->totalLifetime) / 1e6; }},
        {"Connection", "adapter", "ice_connections_current", "gauge",
         "Callers' connections open (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->current); }},
        {"Connection", "adapter", "ice_connections_total", "counter",
         "Callers' connections accepted (the middleware's metrics).",
         [](const IceMX::MetricsPtr& m) { return static_cast<double>(m->total); }},
    };
    for(const Family& family : families)
    {
        page.family(family.name, family.type, family.help);
        for(const IceMX::MetricsPtr& m : view[family.map])
        {
            page.sample(family.name, family.value(m), {{family.label, m->id}});
        }
    }
    return page.text();
}

}
