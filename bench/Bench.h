#ifndef BENCH_BENCH_H
#define BENCH_BENCH_H

// What every benchmark of the greeting service shares: the clock, the
// statistics of repeated measurements, the run's settings and the figure
// that a benchmark reports.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace greeting
{

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point begin);

// One thread for each of fds, running work(fd); all are let go at once, after
// every one is started, so that the time is not their start-up. The wall time
// in ms from then until the last one is done.
double timeTogether(const std::vector<int>& fds, const std::function<void(int)>& work);

// Processor time that the calling thread has used so far.
std::chrono::nanoseconds threadCpuTime();

struct Stats
{
    double median;
    double min;
    double max;
};

Stats stats(std::vector<double> values);

// The ratio of two measurements taken round by round.
std::vector<double> ratios(const std::vector<double>& values, const std::vector<double>& baselines);

// Settings of one run: the full run, or small counts that only show the
// benchmarks still work.
struct Settings
{
    int rounds;            // repetitions of every paired measurement
    int sessionGreetings;  // "i" commands in one piped client session
    int sizeRepeats;       // round trips per payload size and round
    int memoryGreetings;   // 60,000,000-byte greetings left waiting
    int queueGreetings;    // small greetings left waiting at once
    int dispatchWaiting;   // greetings waiting while immediate ones are timed
    int dispatchRepeats;   // immediate greetings timed per round
    int clientOutstanding; // delayed greetings outstanding in the real client
    int fullGreetings;     // 60,000,000-byte greetings per caller and round, many callers at once
    std::chrono::milliseconds callersWindow; // how long concurrent callers are counted per measurement
    double loadShare;      // share of the hostile loads' full counts
};

extern const Settings fullRun;
extern const Settings quickRun;

struct Figure;

// What a figure should reach: the median of its value, or of its ratio to
// its baseline, held against a limit. A figure may have none.
struct Goal
{
    enum class Of { Nothing, Value, Ratio };
    enum class Is { Below, AtMost, AtLeast };

    Of of = Of::Nothing;
    Is is = Is::AtMost;
    double limit = 0;
    // What the limit means, where a bare number would not say it.
    std::string meaning;

    bool empty() const { return of == Of::Nothing; }
    bool metBy(const Figure& figure) const;
    // As printed beside the figure: "ratio <= 1.5", "< 2000 ms (...)".
    std::string text(const std::string& unit) const;
};

Goal valueBelow(double limit, const std::string& meaning = "");
Goal valueAtMost(double limit, const std::string& meaning = "");
Goal ratioAtMost(double limit, const std::string& meaning = "");
Goal ratioAtLeast(double limit, const std::string& meaning = "");

// One figure of the summary. The id is stable across runs and changes of
// wording: scripts and the quick test find figures by it.
struct Figure
{
    std::string id;
    std::string name;
    std::string unit;
    Stats value;
    std::string baselineName;
    Stats baseline;
    Stats ratio;
    Goal goal;
};

// A figure without a baseline.
Figure alone(const std::string& id, const std::string& name, const std::string& unit, const Stats& value,
             const Goal& goal = Goal());

// A figure with its baseline, measured in the same rounds.
Figure paired(const std::string& id, const std::string& name, const std::string& unit,
              const std::vector<double>& values, const std::string& baselineName,
              const std::vector<double>& baselines, const Goal& goal = Goal());

}

#endif
