/*
 * Repeats one socket call every second with the same ports and bound, so that connections accepted
 * since the last pass are reached too.
 */
#include "VanishedCallers.h"

#include "AcceptedSockets.h"

namespace greeting
{

namespace
{

class BoundTask final : public IceUtil::TimerTask
{
public:
    BoundTask(const std::set<int>& ports, int milliseconds) : _ports(ports), _milliseconds(milliseconds) {}

    void runTimerTask() override { AcceptedSockets::boundUnacknowledged(_ports, _milliseconds); }

private:
    const std::set<int> _ports;
    const int _milliseconds;
};

}

VanishedCallers::VanishedCallers(const std::set<int>& ports, int milliseconds)
{
    if(milliseconds > 0)
    {
        _timer = new IceUtil::Timer;
        _timer->scheduleRepeated(new BoundTask(ports, milliseconds), IceUtil::Time::seconds(1));
    }
}

VanishedCallers::~VanishedCallers()
{
    if(_timer)
    {
        // The timer is null when the bound was not positive; otherwise its thread ends here.
        _timer->destroy();
    }
}

}
