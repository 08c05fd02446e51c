#include "WorkQueue.h"
#include "support/ProcessTable.h"
#include "support/QueueFakes.h"
#include "support/RecordingOutput.h"
#include "support/Text.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <Ice/Connection.h>
#include <Ice/LocalException.h>
#include <IceUtil/Monitor.h>

#include <chrono>
#include <climits>
#include <iostream>
#include <string>
#include <variant>
#include <thread>
#include <vector>

namespace greeting
{

namespace
{

// One fact the queue told of a greeting's end: "belated", "immediate" or
// "failed", or the reason of its cancellation.
using Told = std::variant<std::string, Reason>;

// What the queue tells of each greeting's end, in order.
class RecordingEvents final : public GreetingEvents
{
public:
    void waitingBegins() override {}
    void answered(bool delayed, Duration) override { add(std::string(delayed ? "belated" : "immediate")); }
    void failed(bool, Duration) override { add(std::string("failed")); }
    void canceled(Reason reason, Duration) override { add(reason); }

    std::vector<Told> told()
    {
        IceUtil::Mutex::Lock lock(_mutex);
        return _told;
    }

private:
    void add(const Told& event)
    {
        IceUtil::Mutex::Lock lock(_mutex);
        _told.push_back(event);
    }

    IceUtil::Mutex _mutex;
    std::vector<Told> _told;
};

using RecordingEventsPtr = IceUtil::Handle<RecordingEvents>;

// A queue with the given bounds, printing to output and telling events.
WorkQueuePtr
makeQueue(const OutputPtr& output, std::size_t maxWaiting, std::size_t maxWaitingPerConnection = 0,
          const GreetingEventsPtr& events = new RecordingEvents, bool cancelWhenCallerGone = false)
{
    return new WorkQueue(output, events, QueueLimits{maxWaiting, maxWaitingPerConnection, cancelWhenCallerGone});
}

// A queue whose output is captured. The thread is started by the test
// (some cases need it not yet started) and always stopped and joined.
class WorkQueueTest : public ::testing::Test
{
protected:
    WorkQueueTest() :
        queue(makeQueue(output, 1000))
    {
    }

    ~WorkQueueTest() override
    {
        stop();
    }

    // The scenario: stops the queue there is and puts in its place one with
    // these bounds, telling events, its thread not yet started.
    void configure(std::size_t maxWaiting, std::size_t maxWaitingPerConnection = 0,
                   const GreetingEventsPtr& events = new RecordingEvents, bool cancelWhenCallerGone = false)
    {
        stop();
        queue = makeQueue(output, maxWaiting, maxWaitingPerConnection, events, cancelWhenCallerGone);
    }

    void start()
    {
        queue->start();
        _started = true;
    }

    // Destroys the queue and joins its thread: afterwards every greeting
    // has been answered and the output streams are quiet.
    void stop()
    {
        queue->destroy();
        if(_started)
        {
            queue->getThreadControl().join();
            _started = false;
        }
    }

    // The queue holds the only handle to the callback.
    void add(int id, int delay, bool throws = false)
    {
        queue->add(new FakeCallback(recorder, id, throws), delay);
    }


    Recorder recorder;
    const RecordingOutputPtr output = new RecordingOutput;
    WorkQueuePtr queue;

private:
    bool _started = false;
};

const int longDelay = 60000;

TEST_F(WorkQueueTest, AnswersOnceAfterItsDelay)
{
    start();
    const Clock::time_point begin = Clock::now();
    add(1, 100);

    const auto answers = recorder.waitFor(1);
    ASSERT_EQ(outcomes(answers), std::vector<std::string>{"1 response"});
    EXPECT_GE(answers[0].at - begin, std::chrono::milliseconds(90));

    stop();
    EXPECT_EQ(recorder.answers().size(), 1u);
    EXPECT_EQ(output->out(), "Belated Hello World!\n");
}

// A callback that, as it is answered, reads what the queue has printed so
// far: the line of its greeting must be out before the answer leaves.
class OutputWatchingCallback final : public Demo::AMD_Hello_sayHello
{
public:
    OutputWatchingCallback(Recorder& recorder, int id, const RecordingOutputPtr& out) :
        _recorder(recorder), _id(id), _out(out)
    {
    }

    void ice_response() override { _recorder.record(_id, "response after \"" + _out->out() + "\""); }
    void ice_exception() override { _recorder.record(_id, "unknown exception"); }
    void ice_exception(const std::exception&) override { _recorder.record(_id, "exception"); }

private:
    Recorder& _recorder;
    const int _id;
    const RecordingOutputPtr _out;
};

TEST_F(WorkQueueTest, TheLineIsWrittenBeforeTheAnswer)
{
    start();
    queue->add(new OutputWatchingCallback(recorder, 1, output), 1);
    queue->add(new OutputWatchingCallback(recorder, 2, output), 1);
    EXPECT_EQ(outcomes(recorder.waitFor(2)),
              (std::vector<std::string>{"1 response after \"Belated Hello World!\n\"",
                                        "2 response after \"Belated Hello World!\nBelated Hello World!\n\""}));
}

TEST_F(WorkQueueTest, DelaysRunOneAfterAnother)
{
    start();
    const Clock::time_point begin = Clock::now();
    add(1, 150);
    add(2, 150);
    add(3, 1);

    const auto answers = recorder.waitFor(3);
    ASSERT_EQ(outcomes(answers), (std::vector<std::string>{"1 response", "2 response", "3 response"}));
    // The second delay starts only when the first greeting has been answered.
    EXPECT_GE(answers[1].at - begin, std::chrono::milliseconds(280));
    stop();
    EXPECT_EQ(output->out(), "Belated Hello World!\nBelated Hello World!\nBelated Hello World!\n");
}

TEST_F(WorkQueueTest, NegativeDelaysAreAnsweredWithoutWaiting)
{
    start();
    add(1, -1);
    add(2, INT_MIN);
    add(3, -5000);

    const auto answers = recorder.waitFor(3);
    EXPECT_EQ(outcomes(answers), (std::vector<std::string>{"1 response", "2 response", "3 response"}));
    stop();
    EXPECT_EQ(occurrences(output->out(), "Belated Hello World!\n"), 3);
}

TEST_F(WorkQueueTest, DestroyWhileIdleEndsTheThreadQuietly)
{
    start();
    stop();
    EXPECT_TRUE(recorder.answers().empty());
    EXPECT_EQ(output->out(), "");
}

TEST_F(WorkQueueTest, DestroyWhileADelayRunsCancelsEveryGreetingInOrder)
{
    start();
    add(1, longDelay);
    add(2, 10);
    add(3, longDelay);

    const Clock::time_point begin = Clock::now();
    stop();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(outcomes(recorder.answers()), (std::vector<std::string>{"1 canceled", "2 canceled", "3 canceled"}));
    EXPECT_EQ(output->out(), "");
}

TEST_F(WorkQueueTest, DestroyRightAfterAddToAnIdleQueueDoesNotWaitTheDelayOut)
{
    start();
    // Once the thread has settled into its idle wait, wake it with both.
    ASSERT_TRUE(waitUntil(othersAsleep, std::chrono::seconds(10)));
    add(1, longDelay);
    const Clock::time_point begin = Clock::now();
    stop();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(outcomes(recorder.answers()), std::vector<std::string>{"1 canceled"});
}

TEST_F(WorkQueueTest, GreetingsAddedBeforeTheThreadStartsWaitForIt)
{
    add(1, 10);
    EXPECT_TRUE(recorder.answers().empty());
    start();
    EXPECT_EQ(outcomes(recorder.waitFor(1)), std::vector<std::string>{"1 response"});
}

TEST_F(WorkQueueTest, DestroyBeforeTheThreadStartsCancelsWithoutWaiting)
{
    add(1, longDelay);
    add(2, longDelay);
    queue->destroy();
    start();
    stop();
    EXPECT_EQ(outcomes(recorder.answers()), (std::vector<std::string>{"1 canceled", "2 canceled"}));
    EXPECT_EQ(output->out(), "");
}

TEST_F(WorkQueueTest, AddAfterDestroyIsCanceledAtOnce)
{
    // Both before the thread has run and after it has ended.
    queue->destroy();
    add(1, 10);
    EXPECT_EQ(outcomes(recorder.answers()), std::vector<std::string>{"1 canceled"});

    start();
    stop();
    add(2, longDelay);
    EXPECT_EQ(outcomes(recorder.answers()), (std::vector<std::string>{"1 canceled", "2 canceled"}));
    EXPECT_EQ(output->out(), "");
}

TEST_F(WorkQueueTest, DestroyTwiceChangesNothing)
{
    start();
    add(1, longDelay);
    queue->destroy();
    queue->destroy();
    stop();
    EXPECT_EQ(outcomes(recorder.answers()), std::vector<std::string>{"1 canceled"});
}

TEST_F(WorkQueueTest, AnAnswerThatThrowsDoesNotStopTheQueue)
{
    start();
    add(1, 1, true);
    add(2, 1);
    EXPECT_EQ(outcomes(recorder.waitFor(2)), (std::vector<std::string>{"1 response", "2 response"}));

    // The cancelling pass goes on past a failing answer too.
    add(3, longDelay, true);
    add(4, longDelay);
    stop();
    EXPECT_EQ(outcomes(recorder.answers()),
              (std::vector<std::string>{"1 response", "2 response", "3 canceled", "4 canceled"}));
    EXPECT_EQ(occurrences(output->err(), "answer failed"), 2);
}

TEST_F(WorkQueueTest, AnsweredCallbacksAreReleased)
{
    start();
    add(1, 1);
    add(2, longDelay);
    recorder.waitFor(1);
    stop();

    // Both are freed although the queue still lives: a waiting callback
    // must not outlive its answer.
    EXPECT_EQ(recorder.released(), (std::vector<int>{1, 2}));
}

// A full queue cancels the next greeting at once and prints nothing for it;
// room is made as greetings leave.
class WorkQueueBoundTest : public WorkQueueTest
{
};

TEST_F(WorkQueueBoundTest, AGreetingBeyondTheBoundIsCanceledAtOnce)
{
    configure(2);
    start();
    add(1, 1);
    add(2, longDelay);
    EXPECT_EQ(outcomes(recorder.waitFor(1)), (std::vector<std::string>{"1 response"}));
    add(3, longDelay);
    add(4, longDelay);
    EXPECT_EQ(outcomes(recorder.waitFor(2)), (std::vector<std::string>{"1 response", "4 canceled"}));
    EXPECT_EQ(output->out(), "Belated Hello World!\n");

    stop();
    EXPECT_EQ(outcomes(recorder.answers()),
              (std::vector<std::string>{"1 response", "4 canceled", "2 canceled", "3 canceled"}));
}

// An output that takes nothing (a full pipe nobody reads) holds neither the
// answer of the greeting whose line cannot be printed, nor add(), destroy()
// or the cancellations after it.
class WorkQueueOutputTest : public WorkQueueTest
{
};

TEST_F(WorkQueueOutputTest, ABlockedOutputHoldsNothing)
{
    output->takeNothing();
    start();
    for(int id = 1; id <= 100; ++id)
    {
        add(id, 1);
    }
    EXPECT_EQ(recorder.waitFor(100).size(), 100u);
    add(101, longDelay);
    queue->destroy();
    EXPECT_EQ(outcomes(recorder.waitFor(101)).back(), "101 canceled");
    stop();
}

}

namespace
{

// Every way a delayed greeting ends, each told to the events once, with the
// reason the queue had for it; and the caller is answered as the reason says.
// A caller that leaves changes nothing unless the queue is to cancel its
// greetings then.
class WorkQueueEventsTest : public WorkQueueTest
{
};

TEST_F(WorkQueueEventsTest, EachOutcomeIsToldOnceWithItsReason)
{
    const struct
    {
        const char* name;
        std::size_t maxWaiting;
        std::size_t maxWaitingPerConnection;
        bool cancelWhenCallerGone;
        // Drives the queue; the greetings are numbered from 1 in order of add().
        void (*drive)(const WorkQueuePtr& queue, Recorder& recorder);
        std::vector<std::string> answers;
        std::vector<Told> told;
    } cases[] = {
        {"answered after its delay", 10, 0, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             queue->add(new FakeCallback(recorder, 1), 1);
             recorder.waitFor(1);
         },
         {"1 response"}, {"belated"}},
        {"waiting at the stop", 10, 0, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) { queue->add(new FakeCallback(recorder, 1), longDelay); },
         {"1 canceled"}, {Reason::Stop}},
        {"added after the stop", 10, 0, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             queue->destroy();
             queue->add(new FakeCallback(recorder, 1), longDelay);
         },
         {"1 canceled"}, {Reason::Stop}},
        {"beyond the queue's bound", 1, 0, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             queue->add(new FakeCallback(recorder, 1), longDelay);
             queue->add(new FakeCallback(recorder, 2), longDelay);
         },
         {"2 canceled", "1 canceled"}, {Reason::QueueFull, Reason::Stop}},
        {"beyond its connection's share", 10, 1, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             const FakeConnectionPtr mine = new FakeConnection;
             queue->add(new FakeCallback(recorder, 1), longDelay, mine);
             queue->add(new FakeCallback(recorder, 2), longDelay, mine);
             queue->add(new FakeCallback(recorder, 3), longDelay, new FakeConnection);
         },
         {"2 canceled", "1 canceled", "3 canceled"}, {Reason::ShareFull, Reason::Stop, Reason::Stop}},
        {"its caller gone, cancelled so, while it waits", 10, 0, true,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             const FakeConnectionPtr leaving = new FakeConnection;
             queue->add(new FakeCallback(recorder, 1), longDelay, leaving);
             queue->add(new FakeCallback(recorder, 2), longDelay, new FakeConnection);
             leaving->closeNow();
         },
         {"1 canceled", "2 canceled"}, {Reason::CallerGone, Reason::Stop}},
        // The close is handled on another thread while add() still runs:
        // still its caller gone, not a refusal.
        {"its caller gone, cancelled so, while it is added", 10, 0, true,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             queue->add(new FakeCallback(recorder, 1), longDelay, new FakeConnection(true));
         },
         {"1 canceled"}, {Reason::CallerGone}},
        // By default the greeting waits its delay all the same, and the
        // next one its own after it; the queue does not listen for the close,
        // and tells the answer that goes nowhere as dropped.
        {"its caller gone while it waits", 10, 0, false,
         [](const WorkQueuePtr& queue, Recorder& recorder) {
             const FakeConnectionPtr leaving = new FakeConnection;
             queue->add(new FakeCallback(recorder, 1), 50, leaving);
             queue->add(new FakeCallback(recorder, 2), 1, new FakeConnection);
             leaving->closeNow();
             recorder.waitFor(2);
             EXPECT_FALSE(leaving->watched());
         },
         {"1 response", "2 response"}, {Reason::Dropped, "belated"}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case's answers on their own; the queue is stopped before they go.
        Recorder answers;
        const RecordingEventsPtr events = new RecordingEvents;
        configure(c.maxWaiting, c.maxWaitingPerConnection, events, c.cancelWhenCallerGone);
        start();
        c.drive(queue, answers);
        stop();
        EXPECT_EQ(outcomes(answers.answers()), c.answers);
        EXPECT_EQ(events->told(), c.told);
    }
}

}

}
