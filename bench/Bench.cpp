/*
 * Turns repeated measurements into figures that can be held against a goal. Rounds are timed by
 * the steady clock or by a thread's processor time, and stats reduces the numbers to median,
 * minimum and maximum. paired does this for values, baselines and their ratios, while alone takes
 * finished statistics. The Figure carries its Goal, which metBy judges by the median alone.
 */
#include "Bench.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace greeting
{

// Values go by position, in the order Settings declares its fields, so a field moved or inserted
// there must move in both lines.
const Settings fullRun = {7, 40, 15, 12, 100000, 1000, 2000, 10, 5, std::chrono::milliseconds(500), 1.0};
const Settings quickRun = {2, 2, 2, 2, 2000, 50, 50, 2, 1, std::chrono::milliseconds(20), 0.01};

double
millisecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double
timeTogether(const std::vector<int>& fds, const std::function<void(int)>& work)
{
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for(int fd : fds)
    {
        // fd is copied because the loop variable ends with each pass; work and go can be
        // references since every thread is joined before they end.
        threads.emplace_back([fd, &work, &go]() {
            while(!go)
            {
                std::this_thread::yield();
            }
            work(fd);
        });
    }
    // Read before go is set, so that no thread's work can start ahead of the clock.
    const Clock::time_point begin = Clock::now();
    go = true;
    for(auto& t : threads)
    {
        t.join();
    }
    return millisecondsSince(begin);
}

std::chrono::nanoseconds
threadCpuTime()
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

Stats
stats(std::vector<double> values)
{
    if(values.empty())
    {
        throw std::logic_error("statistics of no values");
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // On sorted values: {1, 4, 10} gives 4, and {1, 2, 4, 10} gives (2 + 4) / 2 = 3.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Stats{median, values.front(), values.back()};
}

std::vector<double>
ratios(const std::vector<double>& values, const std::vector<double>& baselines)
{
    std::vector<double> result;
    // Element i of both must come from the same round; the longer one's surplus is dropped. {10,
    // 40} over {5, 10} gives {2, 4}.
    for(std::size_t i = 0; i < values.size() && i < baselines.size(); ++i)
    {
        result.push_back(values[i] / baselines[i]);
    }
    return result;
}

bool
Goal::metBy(const Figure& figure) const
{
    const double median = of == Of::Ratio ? figure.ratio.median : figure.value.median;
    switch(is)
    {
    case Is::Below:
        return median < limit;
    case Is::AtMost:
        return median <= limit;
    case Is::AtLeast:
        return median >= limit;
    }
    return false;
}

std::string
Goal::text(const std::string& unit) const
{
    std::ostringstream out;
    if(of == Of::Ratio)
    {
        out << "ratio ";
    }
    out << (is == Is::Below ? "< " : is == Is::AtMost ? "<= " : ">= ") << limit;
    if(of == Of::Value)
    {
        out << " " << unit;
    }
    if(!meaning.empty())
    {
        out << " (" << meaning << ")";
    }
    return out.str();
}

Goal
valueBelow(double limit, const std::string& meaning)
{
    return Goal{Goal::Of::Value, Goal::Is::Below, limit, meaning};
}

Goal
valueAtMost(double limit, const std::string& meaning)
{
    return Goal{Goal::Of::Value, Goal::Is::AtMost, limit, meaning};
}

Goal
ratioAtMost(double limit, const std::string& meaning)
{
    return Goal{Goal::Of::Ratio, Goal::Is::AtMost, limit, meaning};
}

Goal
ratioAtLeast(double limit, const std::string& meaning)
{
    return Goal{Goal::Of::Ratio, Goal::Is::AtLeast, limit, meaning};
}

Figure
alone(const std::string& id, const std::string& name, const std::string& unit, const Stats& value,
      const Goal& goal)
{
    // The baseline and ratio stay zero, so a goal given here should be on the value.
    return Figure{id, name, unit, value, "", Stats(), Stats(), goal};
}

Figure
paired(const std::string& id, const std::string& name, const std::string& unit, const std::vector<double>& values,
       const std::string& baselineName, const std::vector<double>& baselines, const Goal& goal)
{
    // The ratio's median is taken over the per-round ratios, not by dividing the two medians.
    // Empty input makes stats throw.
    return Figure{id, name, unit, stats(values), baselineName, stats(baselines), stats(ratios(values, baselines)),
                  goal};
}

}
