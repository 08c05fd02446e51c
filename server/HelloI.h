#ifndef HELLO_I_H
#define HELLO_I_H

#include "GreetingEvents.h"
#include "Output.h"
#include "WorkQueue.h"

#include <Hello.h>

namespace greeting
{

// The greeting servant. An immediate greeting is answered on the dispatching
// thread; any other greeting goes to the work queue, so that the dispatch
// thread is free again at once.
class HelloI final : public Demo::Hello
{
public:
    HelloI(const WorkQueuePtr& workQueue, const OutputPtr& output, const GreetingEventsPtr& events);

    void sayHello_async(const Demo::AMD_Hello_sayHelloPtr& callback, int delay,
                        const std::pair<const Ice::Byte*, const Ice::Byte*>& btResult,
                        const Ice::Current& current) override;

    void shutdown(const Ice::Current& current) override;

private:
    // Shared with the server application; never empty.
    const WorkQueuePtr _workQueue;
    const OutputPtr _output;
    // Told of each immediate greeting, of each delayed one as it begins (the
    // queue tells its end), and of a dispatch that fails.
    const GreetingEventsPtr _events;
};

}

#endif
