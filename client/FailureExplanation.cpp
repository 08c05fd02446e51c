#include "FailureExplanation.h"

#include "ConfigurationError.h"

#include <Ice/Communicator.h>
#include <Ice/Endpoint.h>
#include <Ice/LocalException.h>
#include <Ice/Locator.h>
#include <Ice/Properties.h>

#include <sstream>

namespace greeting
{

namespace
{

std::string
endpointList(const Ice::EndpointSeq& endpoints)
{
    std::string list;
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        list += (list.empty() ? "" : ", ") + endpoint->toString();
    }
    return list;
}

// Where the proxy leads: its endpoints, or for a proxy of the object's name
// alone the registry that locates it.
std::string
whereTried(const Ice::ObjectPrx& proxy)
{
    // The client passes a null proxy when reading Hello.Proxy itself threw.
    if(!proxy)
    {
        return "the server";
    }
    const std::string endpoints = endpointList(proxy->ice_getEndpoints());
    if(!endpoints.empty())
    {
        return endpoints;
    }
    const Ice::LocatorPrx locator = proxy->ice_getLocator();
    if(locator)
    {
        return "the registry at " + endpointList(locator->ice_getEndpoints()) + " (or the server it named)";
    }
    return "the server";
}

// The address of the proxy's first endpoint (under TLS, of the transport
// below it), or none (a proxy that a registry resolves).
Ice::IPEndpointInfoPtr
firstEndpoint(const Ice::ObjectPrx& proxy)
{
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        for(Ice::EndpointInfoPtr info = endpoint->getInfo(); info; info = info->underlying)
        {
            const Ice::IPEndpointInfoPtr address = Ice::IPEndpointInfoPtr::dynamicCast(info);
            if(address)
            {
                return address;
            }
        }
    }
    return nullptr;
}

std::string
seconds(int ms)
{
    std::ostringstream words;
    words << ms / 1000.0 << " s";
    return words.str();
}

// A time-out as the middleware takes it: the first of the override settings
// that is set, else the endpoint's own -t. The words name the time and the
// setting, or are empty where neither is known.
std::string
timeoutBound(const Ice::PropertiesPtr& properties, const Ice::ObjectPrx& proxy,
             const std::vector<std::string>& overrides)
{
    for(const std::string& setting : overrides)
    {
        if(!properties->getProperty(setting).empty())
        {
            const int ms = properties->getPropertyAsInt(setting);
            return ms > 0 ? seconds(ms) + " (" + setting + ")" : std::string();
        }
    }
    const Ice::IPEndpointInfoPtr endpoint = firstEndpoint(proxy);
    if(endpoint && endpoint->timeout > 0)
    {
        return seconds(endpoint->timeout) + " (the endpoint's -t; Ice.Default.Timeout where Hello.Proxy names none)";
    }
    return std::string();
}

// How often the middleware tries a request that may be retried: once, and
// once more for each of Ice.RetryIntervals (unset: "0", one retry; -1: none).
std::string
tries(const Ice::PropertiesPtr& properties)
{
    const Ice::StringSeq intervals = properties->getPropertyAsListWithDefault("Ice.RetryIntervals", {"0"});
    const std::size_t count = intervals.empty() || intervals.front() == "-1" ? 1 : intervals.size() + 1;
    return count == 1 ? "tried once" : "tried " + std::to_string(count) + " times (Ice.RetryIntervals)";
}

// The client's check of the server's certificate failed: the words of the
// exception, and the settings that the check used.
std::string
certificateCheck(const Ice::SecurityException& ex, const Ice::PropertiesPtr& properties,
                 const Ice::ObjectPrx& proxy, const std::string& where)
{
    const std::string failed = "certificate verification failed:";
    const std::string::size_type at = ex.reason.find(failed);
    if(at == std::string::npos)
    {
        return "TLS with the server at " + where + " failed this client's security check (the IceSSL.* settings): " +
               ex.reason;
    }
    std::string detail = ex.reason.substr(at + failed.size());
    detail.erase(0, detail.find_first_not_of(" \n\t"));
    detail.erase(detail.find_last_not_of(" \n\t") + 1);

    if(detail.find("mismatch") != std::string::npos)
    {
        const Ice::IPEndpointInfoPtr endpoint = firstEndpoint(proxy);
        const std::string host = endpoint ? endpoint->host : "the host it was reached at";
        return "the server's certificate at " + where + " does not name " + host + " (" + detail +
               "): IceSSL.CheckCertName=" + properties->getPropertyWithDefault("IceSSL.CheckCertName", "0") +
               " requires the host of Hello.Proxy in it";
    }
    const std::string authorities = properties->getProperty("IceSSL.CAs");
    const std::string folder = properties->getProperty("IceSSL.DefaultDir");
    return "the server's certificate at " + where + " failed the check against " +
           (authorities.empty() ? std::string("no authority (IceSSL.CAs is not set)")
                                : "IceSSL.CAs=" + authorities +
                                      (folder.empty() ? std::string(" in the working folder")
                                                      : " in IceSSL.DefaultDir=" + folder)) +
           ": " + detail;
}


// Whether the proxy's first endpoint is a TLS one.
bool
overTls(const Ice::ObjectPrx& proxy)
{
    const Ice::EndpointSeq endpoints = proxy->ice_getEndpoints();
    return !endpoints.empty() && endpoints.front()->getInfo()->secure();
}

// A TLS connection that the server closed once the handshake was done, before
// it answered the check: a server that requires a client certificate
// (IceSSL.VerifyPeer=2) does that to a caller whose certificate it refuses,
// and under TLS 1.3 the caller learns of the refusal only so. The words name
// the certificate this client presented.
std::string
ownCertificateRefused(const Ice::PropertiesPtr& properties, const std::string& where)
{
    const std::string certificate = properties->getProperty("IceSSL.CertFile");
    const std::string folder = properties->getProperty("IceSSL.DefaultDir");
    return "the server at " + where + " closed the connection right after the TLS handshake, as a server that "
           "requires client certificates does when it refuses this one: " +
           (certificate.empty() ? std::string("this client presents none (IceSSL.CertFile is not set)")
                                : "is IceSSL.CertFile=" + certificate +
                                      (folder.empty() ? std::string(" in the working folder")
                                                      : " in IceSSL.DefaultDir=" + folder) +
                                      " a certificate of the server's authority?");
}

}

std::string
explainFailure(const Ice::Exception& ex, const Ice::ObjectPrx& proxy)
{
    const std::string problem = configurationProblem(ex);
    if(!problem.empty())
    {
        return problem;
    }
    const std::string where = whereTried(proxy);
    if(dynamic_cast<const Ice::ConnectionRefusedException*>(&ex))
    {
        return "no server listens at " + where + ": is it running, on this address and port (Hello.Proxy)?";
    }
    if(dynamic_cast<const Ice::DNSException*>(&ex))
    {
        return "the host of " + where + " cannot be found";
    }
    if(dynamic_cast<const Ice::ConnectionLostException*>(&ex) && proxy && overTls(proxy))
    {
        return ownCertificateRefused(proxy->ice_getCommunicator()->getProperties(), where);
    }
    if(dynamic_cast<const Ice::ConnectFailedException*>(&ex) || dynamic_cast<const Ice::ConnectionLostException*>(&ex))
    {
        return "the connection to " + where + " failed";
    }
    if(!proxy)
    {
        return std::string();
    }
    const Ice::PropertiesPtr properties = proxy->ice_getCommunicator()->getProperties();
    if(dynamic_cast<const Ice::ConnectTimeoutException*>(&ex))
    {
        const std::string bound =
            timeoutBound(properties, proxy, {"Ice.Override.ConnectTimeout", "Ice.Override.Timeout"});
        return "no connection to " + where + " was completed" + (bound.empty() ? "" : " within " + bound) + ", " +
               tries(properties);
    }
    if(dynamic_cast<const Ice::ConnectionTimeoutException*>(&ex))
    {
        const int timeout = properties->getPropertyAsIntWithDefault(
            "Ice.ACM.Client.Timeout", properties->getPropertyAsIntWithDefault("Ice.ACM.Timeout", 60));
        return "the server at " + where + " sent nothing for " + std::to_string(timeout) +
               " s while the check waited for its answer (Ice.ACM.Client.Timeout), " + tries(properties);
    }
    if(dynamic_cast<const Ice::TimeoutException*>(&ex))
    {
        const std::string bound = timeoutBound(properties, proxy, {"Ice.Override.Timeout"});
        return "the check's request to " + where + " or its answer made no progress" +
               (bound.empty() ? std::string() : " for " + bound);
    }
    if(const Ice::SecurityException* security = dynamic_cast<const Ice::SecurityException*>(&ex))
    {
        return certificateCheck(*security, properties, proxy, where);
    }
    if(const Ice::ProtocolException* protocol = dynamic_cast<const Ice::ProtocolException*>(&ex))
    {
        if(protocol->reason.find("SSL") != std::string::npos)
        {
            return "the TLS handshake with the server at " + where + " failed" +
                   (properties->getProperty("IceSSL.CertFile").empty()
                        ? std::string(": this client presents no certificate (IceSSL.CertFile is not set), which a "
                                      "server that requires client certificates refuses")
                        : std::string());
        }
    }
    return std::string();
}

}
