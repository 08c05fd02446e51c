#include "WorkQueue.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <IceUtil/Monitor.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace greeting
{

namespace
{

using Clock = std::chrono::steady_clock;

// What the fake callbacks were told, in the order they were told it.
class Recorder
{
public:
    struct Answer
    {
        int id;
        std::string outcome;
        Clock::time_point at;
    };

    void record(int id, const std::string& outcome)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _answers.push_back(Answer{id, outcome, Clock::now()});
        _monitor.notifyAll();
    }

    // Waits (bounded) until count answers have arrived and returns them all.
    std::vector<Answer> waitFor(std::size_t count)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while(_answers.size() < count && Clock::now() < deadline)
        {
            _monitor.timedWait(IceUtil::Time::milliSeconds(20));
        }
        return _answers;
    }

    std::vector<Answer> answers()
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _answers;
    }

    void released(int id)
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        _released.push_back(id);
    }

    // The callbacks that have been freed, in the order they were.
    std::vector<int> released()
    {
        IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
        return _released;
    }

private:
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    std::vector<Answer> _answers;
    std::vector<int> _released;
};

// A stand-in for the middleware's dispatch callback that records its answer
// and its release; optionally every answer throws after it was recorded.
class FakeCallback final : public Demo::AMD_Hello_sayHello
{
public:
    FakeCallback(Recorder& recorder, int id, bool throws = false) :
        _recorder(recorder), _id(id), _throws(throws)
    {
    }

    ~FakeCallback() override { _recorder.released(_id); }

    void ice_response() override { done("response"); }
    void ice_exception() override { done("unknown exception"); }

    void ice_exception(const std::exception& ex) override
    {
        done(dynamic_cast<const Demo::RequestCanceledException*>(&ex) ? "canceled" : ex.what());
    }

private:
    void done(const std::string& outcome)
    {
        _recorder.record(_id, outcome);
        if(_throws)
        {
            throw std::runtime_error("answer failed");
        }
    }

    Recorder& _recorder;
    const int _id;
    const bool _throws;
};

// The answers as "id outcome", in order.
std::vector<std::string>
outcomes(const std::vector<Recorder::Answer>& answers)
{
    std::vector<std::string> result;
    for(const auto& a : answers)
    {
        result.push_back(std::to_string(a.id) + " " + a.outcome);
    }
    return result;
}

// What the queue prints, through a pipe as to a real output.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        if(pipe2(_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
    }

    ~CapturedOutput()
    {
        close(_fds[0]);
        close(_fds[1]);
    }

    int fd() const { return _fds[1]; }

    // Fills the pipe, as an output that nobody reads ends up.
    void fill()
    {
        const std::string block(4096, 'x');
        while(write(_fds[1], block.data(), block.size()) > 0)
        {
        }
    }

    // All printed so far.
    std::string str()
    {
        char buffer[4096];
        ssize_t n;
        while((n = read(_fds[0], buffer, sizeof(buffer))) > 0)
        {
            _text.append(buffer, static_cast<std::size_t>(n));
        }
        return _text;
    }

private:
    int _fds[2];
    std::string _text;
};

// A console that prints to captured pipes, as the server's does to its outputs.
struct QueueOutput
{
    CapturedOutput out;
    CapturedOutput err;
    const ConsolePtr console = new Console("server", out.fd(), err.fd());
};

// A queue with the given bounds, printing to output.
WorkQueuePtr
makeQueue(const QueueOutput& output, std::size_t maxWaiting, std::size_t maxWaitingPerConnection = 0)
{
    return new WorkQueue(output.console, new Refusals(output.console, "server", maxWaiting, maxWaitingPerConnection),
                         maxWaiting, maxWaitingPerConnection);
}

// A queue whose output is captured. The thread is started by the test
// (some cases need it not yet started) and always stopped and joined.
class WorkQueueTest : public ::testing::Test
{
protected:
    WorkQueueTest() :
        out(output.out),
        queue(makeQueue(output, 1000))
    {
    }

    ~WorkQueueTest() override
    {
        stop();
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
    QueueOutput output;
    CapturedOutput& out;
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
    EXPECT_EQ(out.str(), "Belated Hello World!\n");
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
    EXPECT_EQ(out.str(), "Belated Hello World!\nBelated Hello World!\nBelated Hello World!\n");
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
    EXPECT_EQ(occurrences(out.str(), "Belated Hello World!\n"), 3);
}

TEST_F(WorkQueueTest, DestroyWhileIdleEndsTheThreadQuietly)
{
    start();
    stop();
    EXPECT_TRUE(recorder.answers().empty());
    EXPECT_EQ(out.str(), "");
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
    EXPECT_EQ(out.str(), "");
}

TEST_F(WorkQueueTest, DestroyRightAfterAddToAnIdleQueueDoesNotWaitTheDelayOut)
{
    start();
    // Let the thread settle into its idle wait, then wake it with both.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    EXPECT_EQ(out.str(), "");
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
    EXPECT_EQ(out.str(), "");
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
    EXPECT_EQ(occurrences(output.err.str(), "answer failed"), 2);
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
TEST(WorkQueueBoundTest, AGreetingBeyondTheBoundIsCanceledAtOnce)
{
    Recorder recorder;
    QueueOutput output;
    const WorkQueuePtr queue = makeQueue(output, 2);
    queue->start();
    queue->add(new FakeCallback(recorder, 1), 1);
    queue->add(new FakeCallback(recorder, 2), longDelay);
    EXPECT_EQ(outcomes(recorder.waitFor(1)), (std::vector<std::string>{"1 response"}));
    queue->add(new FakeCallback(recorder, 3), longDelay);
    queue->add(new FakeCallback(recorder, 4), longDelay);
    EXPECT_EQ(outcomes(recorder.waitFor(2)), (std::vector<std::string>{"1 response", "4 canceled"}));
    EXPECT_EQ(output.out.str(), "Belated Hello World!\n");

    queue->destroy();
    queue->getThreadControl().join();
    EXPECT_EQ(outcomes(recorder.answers()),
              (std::vector<std::string>{"1 response", "4 canceled", "2 canceled", "3 canceled"}));
}

// An output that takes nothing (a full pipe nobody reads) holds neither the
// answer of the greeting whose line cannot be printed, nor add(), destroy()
// or the cancellations after it.
TEST(WorkQueueOutputTest, ABlockedOutputHoldsNothing)
{
    Recorder recorder;
    QueueOutput output;
    output.out.fill();
    const WorkQueuePtr queue = makeQueue(output, 1000);
    queue->start();
    for(int id = 1; id <= 100; ++id)
    {
        queue->add(new FakeCallback(recorder, id), 1);
    }
    EXPECT_EQ(recorder.waitFor(100).size(), 100u);
    queue->add(new FakeCallback(recorder, 101), longDelay);
    queue->destroy();
    EXPECT_EQ(outcomes(recorder.waitFor(101)).back(), "101 canceled");
    queue->getThreadControl().join();
}

}

namespace
{

// Refusals are said at once, then at most once a second, each line with the
// count since the line before; flush() says the rest.
TEST(RefusalsTest, AtMostALineASecondWithTheCount)
{
    QueueOutput output;
    const RefusalsPtr refusals = new Refusals(output.console, "server", 10, 2);
    refusals->refused(Refusals::QueueFull);
    for(int i = 0; i < 99; ++i)
    {
        refusals->refused(i % 3 ? Refusals::QueueFull : Refusals::ShareFull);
    }
    const std::string first = "server: refused 1 delayed greeting with Demo::RequestCanceledException (1 with "
                              "Greeting.MaxWaiting=10 waiting, 0 whose connection held its share, "
                              "Greeting.MaxWaitingPerConnection=2); 1 since the start\n";
    EXPECT_EQ(output.err.str(), first);

    refusals->flush();
    EXPECT_EQ(output.err.str(), first + "server: refused 99 delayed greetings with Demo::RequestCanceledException "
                                        "(66 with Greeting.MaxWaiting=10 waiting, 33 whose connection held its "
                                        "share, Greeting.MaxWaitingPerConnection=2); 100 since the start\n");
    refusals->flush();
    EXPECT_EQ(occurrences(output.err.str(), "refused"), 2);
    EXPECT_EQ(refusals->total(Refusals::QueueFull), 67u);
    EXPECT_EQ(refusals->total(Refusals::ShareFull), 33u);
}

}

}
