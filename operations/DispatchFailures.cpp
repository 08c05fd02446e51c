#include "DispatchFailures.h"

#include <Ice/LocalException.h>

#include <new>

namespace greeting
{

DispatchFailures::DispatchFailures(const Ice::ObjectPtr& servant, const GreetingStatsPtr& stats) :
    _servant(servant),
    _stats(stats)
{
}

bool
DispatchFailures::dispatch(Ice::Request& request)
{
    try
    {
        return _servant->ice_dispatch(request);
    }
    // The origin check's refusal, and a connection that a bound closed
    // forcefully, counted as such; and the middleware's own word that an
    // interceptor's answer has been sent, no failure.
    catch(const Ice::ObjectNotExistException&)
    {
        throw;
    }
    catch(const Ice::ConnectionManuallyClosedException&)
    {
        throw;
    }
    catch(const Ice::ResponseSentException&)
    {
        throw;
    }
    catch(const Ice::LocalException& e)
    {
        _stats->refused(Reason::DispatchFailed, e.ice_id());
        throw;
    }
    catch(const std::bad_alloc&)
    {
        _stats->refused(Reason::DispatchFailed, "std::bad_alloc");
        throw;
    }
}

}
