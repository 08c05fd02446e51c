// Benchmarks of the greeting service, each figure measured side by side with
// its baseline in the same run and repeated: medians with min and max, and
// the ratio to the baseline.
//
// usage: greeting_bench [--quick] [--out DIR] [--only N,...]
// Prints the figures as a table and writes DIR/summary.csv and
// DIR/roundtrip.csv (round trip against payload size).

#include "support/Fixtures.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, which never runs backwards, so setting the system's time during a
// run cannot distort a duration. The fraction of a millisecond is kept.
double
millisecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

struct Stats
{
    double median;
    double min;
    double max;
};

// Takes its own copy, so sorting leaves the caller's order alone. There must be at least one
// value, as front() and back() need one. The values 3, 1, 10, 2 sort to 1, 2, 3, 10 and give the
// median (2 + 3) / 2 = 2.5, min 1 and max 10.
Stats
stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Stats{median, values.front(), values.back()};
}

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
};

// The values follow the order of the fields in Settings, so a field added or moved there has to be
// added or moved in both lines here.
const Settings fullRun = {7, 40, 15, 12, 100000, 1000, 2000, 10};
const Settings quickRun = {2, 2, 2, 2, 2000, 50, 50, 2};

// One hour in milliseconds, the unit of sayHello's delay. Greetings sent with it are meant to end
// by cancellation, not by their time running out.
const int waitForever = 3600 * 1000;

// ---- the physical limit: plain loopback TCP, buffers allocated once -------

bool
transfer(int fd, char* data, std::size_t size, bool sending)
{
    // A stream socket may move fewer bytes than asked for, so the loop goes on from where the last
    // call stopped. Zero from read means that the other side closed, which counts as a failure
    // because bytes are still owed.
    while(size > 0)
    {
        const ssize_t n = sending ? write(fd, data, size) : read(fd, data, size);
        if(n <= 0)
        {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Round trips of size bytes (at least one, so that there is a request)
// answered by one byte, in milliseconds each.
std::vector<double>
rawRoundTrips(std::size_t requestSize, int repeats)
{
    const std::size_t size = std::max<std::size_t>(requestSize, 1);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so that bind picks a free one; getsockname then writes the chosen port
    // back into addr, which the connect below uses.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if(listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
       listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        throw std::runtime_error("raw round trip: cannot listen");
    }

    // The socket is already listening when this thread starts, so the connect below can succeed
    // before accept is reached: the kernel queues the connection. The captures are copies, and a
    // failed accept skips the loop.
    std::thread answerer([listener, size, repeats]() {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> buffer(size + 1);
        char answer = 1;
        for(int i = 0; i < repeats && fd >= 0; ++i)
        {
            // The answer goes out only after the whole request has been read, so the caller's time
            // covers the delivery of every byte and not just handing them to the kernel.
            if(!transfer(fd, buffer.data(), size, false) || !transfer(fd, &answer, 1, true))
            {
                break;
            }
        }
        close(fd);
    });

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    std::vector<double> times;
    if(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
    {
        // Without it the kernel may hold back a short last segment until earlier ones are
        // acknowledged, which would add a delay unrelated to the transfer.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<char> payload(size + 1);
        for(int i = 0; i < repeats; ++i)
        {
            // Connecting and allocating the payload are already done, so neither is part of a
            // time.
            const Clock::time_point begin = Clock::now();
            char answer;
            if(!transfer(fd, payload.data(), size, true) || !transfer(fd, &answer, 1, false))
            {
                break;
            }
            times.push_back(millisecondsSince(begin));
        }
    }
    // Closed before the join: should this side have given up early, the answerer's read sees the
    // end of the stream and its thread can finish.
    close(fd);
    answerer.join();
    close(listener);
    // A break above leaves fewer times than repeats, which is how a failure shows. It is thrown
    // only after the join, because destroying a thread that is still joinable ends the program.
    if(times.size() != static_cast<std::size_t>(repeats))
    {
        throw std::runtime_error("raw round trip failed");
    }
    return times;
}

// ---- helpers around the service ---------------------------------------------

std::pair<const Ice::Byte*, const Ice::Byte*>
range(const Ice::ByteSeq& b)
{
    // The two pointers refer to b's own storage and nothing is copied here, so b has to outlive
    // every use of the pair. An empty sequence gives an empty range.
    return std::make_pair(b.data(), b.data() + b.size());
}

// A server of its own for one benchmark, stopped with it.
class Service : public RunningServer
{
public:
    Service()
    {
        // Opens the connection now, so that the first timed call does not pay for it and an
        // unreachable server fails here.
        hello->ice_ping();
    }

    // After shutdownCancelling the server is already gone, and the call here then fails with an
    // Ice exception, which is swallowed: a destructor must not throw, least of all while another
    // exception is passing through.
    ~Service()
    {
        try
        {
            hello->shutdown();
            server.process().wait(std::chrono::seconds(20));
        }
        catch(const Ice::Exception&)
        {
        }
    }

    // Starts count delayed greetings that wait far longer than the benchmark,
    // spread over the given proxies, and returns once the server has queued
    // them all (an immediate greeting behind them on each connection).
    std::vector<Ice::AsyncResultPtr> startWaiting(int count, const Ice::ByteSeq& payload,
                                                  const std::vector<Demo::HelloPrx>& proxies)
    {
        std::vector<Ice::AsyncResultPtr> results;
        results.reserve(static_cast<std::size_t>(count));
        for(int i = 0; i < count; ++i)
        {
            // Round robin over the proxies: with four of them, greeting 5 goes to proxies[1].
            // begin_sayHello does not wait for the answer, so all of them can be outstanding at
            // once; proxies must not be empty.
            results.push_back(proxies[static_cast<std::size_t>(i) % proxies.size()]->begin_sayHello(waitForever, range(payload)));
        }
        const Ice::ByteSeq none;
        for(const auto& p : proxies)
        {
            p->sayHello(0, range(none));
        }
        return results;
    }

    // Shuts the server down and returns how many waiting greetings were cancelled.
    int shutdownCancelling(const std::vector<Ice::AsyncResultPtr>& waiting)
    {
        // Has to come before the results are collected: end_sayHello blocks until its greeting is
        // answered, which without the shutdown would take the full hour.
        hello->shutdown();
        int canceled = 0;
        for(const auto& r : waiting)
        {
            try
            {
                // A result has to be ended through the proxy it began on, which getProxy returns
                // as a plain object proxy; the unchecked cast gives it its type back without a
                // call to the server. A greeting that was answered normally is not counted, and
                // any exception but the cancellation goes to the caller.
                Demo::HelloPrx::uncheckedCast(r->getProxy())->end_sayHello(r);
            }
            catch(const Demo::RequestCanceledException&)
            {
                ++canceled;
            }
        }
        server.process().wait(std::chrono::seconds(20));
        return canceled;
    }
};

// One figure of the summary.
struct Figure
{
    std::string name;
    std::string unit;
    Stats value;
    // Empty when there is no baseline; baseline and ratio then hold zeros that print and write
    // leave out.
    std::string baselineName;
    Stats baseline;
    // Statistics of the ratios of the single rounds, not the quotient of the two medians.
    Stats ratio;
    std::string goal;
};

// A figure without a baseline.
Figure
alone(const std::string& name, const std::string& unit, const Stats& value, const std::string& goal)
{
    return Figure{name, unit, value, "", Stats(), Stats(), goal};
}

void
print(const Figure& f)
{
    std::cout << std::fixed << std::setprecision(2) << f.name << ": median " << f.value.median << " " << f.unit
              << " (min " << f.value.min << ", max " << f.value.max << ")";
    if(!f.baselineName.empty())
    {
        std::cout << "; " << f.baselineName << " " << f.baseline.median << " " << f.unit << " (min "
                  << f.baseline.min << ", max " << f.baseline.max << "); ratio " << f.ratio.median << " (min "
                  << f.ratio.min << ", max " << f.ratio.max << ")";
    }
    // The goal is text for the reader: nothing here compares the figure with it, and missing it
    // does not change the exit code.
    if(!f.goal.empty())
    {
        std::cout << "; goal " << f.goal;
    }
    std::cout << std::endl;
}

// ---- 1. the immediate greeting through the real programs ---------------------

// Runs a piped client session of count "i" commands and returns its wall time.
double
clientSession(const ServerProcess& server, int count)
{
    std::string input;
    for(int i = 0; i < count; ++i)
    {
        input += "i\n";
    }
    input += "x\n";

    // The time includes starting the client program and ending it; the caller removes that share
    // by subtracting a session without greetings.
    const Clock::time_point begin = Clock::now();
    ClientProcess client(server.proxyString());
    if(client.runWith(input, std::chrono::seconds(600)) != 0)
    {
        throw std::runtime_error("client session failed: " + client->err());
    }
    return millisecondsSince(begin);
}

Figure
immediateThroughThePrograms(const Settings& s)
{
    ServerProcess server;
    server.waitUntilReady();
    clientSession(server, 1); // warm up both programs' allocators and the page cache

    std::vector<double> service, raw, ratio;
    for(int round = 0; round < s.rounds; ++round)
    {
        // The empty session measures what the client costs without any greeting. If it takes 50 ms
        // and the session of 40 greetings 2050 ms, one greeting took (2050 - 50) / 40 = 50 ms.
        const double none = clientSession(server, 0);
        const double greetings = clientSession(server, s.sessionGreetings);
        const double perGreeting = (greetings - none) / s.sessionGreetings;
        // Measured in the same round as the session, so that a change in the machine's load falls
        // on both sides of the ratio.
        const double rawMedian = stats(rawRoundTrips(greetingPayloadSize, s.sessionGreetings)).median;
        service.push_back(perGreeting);
        raw.push_back(rawMedian);
        ratio.push_back(perGreeting / rawMedian);
    }
    server.process().signal(SIGTERM);
    server.process().wait(std::chrono::seconds(20));
    return Figure{"1. immediate greeting of 60,000,000 bytes, client and server programs", "ms", stats(service),
                  "raw TCP round trip", stats(raw), stats(ratio), "ratio <= 1.5"};
}

// ---- 2. round trip against payload size ----------------------------------

std::vector<Figure>
roundTripBySize(const Settings& s, const std::string& outDir)
{
    const std::size_t sizes[] = {0, 1000000, 4000000, 16000000, greetingPayloadSize};
    std::vector<Figure> figures;
    // The directory has to exist already: opening the stream creates the file but no directory.
    std::ofstream csv((outDir + "/roundtrip.csv").c_str());
    csv << "bytes,service_ms,service_min_ms,service_max_ms,raw_ms,raw_min_ms,raw_max_ms,ratio\n";

    Service service;
    for(std::size_t size : sizes)
    {
        const Ice::ByteSeq payload(size);
        // Repeated for each size, since one server serves them all and has not yet handled a
        // payload this large when the size first comes up.
        service.hello->sayHello(0, range(payload)); // warm up

        std::vector<double> ice, raw, ratio;
        for(int round = 0; round < s.rounds; ++round)
        {
            std::vector<double> times;
            for(int i = 0; i < s.sizeRepeats; ++i)
            {
                const Clock::time_point begin = Clock::now();
                service.hello->sayHello(0, range(payload));
                times.push_back(millisecondsSince(begin));
            }
            const double iceMedian = stats(times).median;
            // For size 0 the raw side still sends one byte, so that baseline is a round trip of
            // one byte each way.
            const double rawMedian = stats(rawRoundTrips(size, s.sizeRepeats)).median;
            ice.push_back(iceMedian);
            raw.push_back(rawMedian);
            ratio.push_back(iceMedian / rawMedian);
        }
        const Figure f{"2. round trip of " + std::to_string(size) + " bytes, benchmark client", "ms", stats(ice),
                       "raw TCP", stats(raw), stats(ratio), ""};
        csv << size << std::setprecision(6) << "," << f.value.median << "," << f.value.min << "," << f.value.max << ","
            << f.baseline.median << "," << f.baseline.min << "," << f.baseline.max << "," << f.ratio.median << "\n";
        figures.push_back(f);
    }
    return figures;
}

// ---- 3. server memory per waiting 60,000,000-byte greeting --------------------

Figure
memoryPerWaitingGreeting(const Settings& s)
{
    std::vector<double> perGreeting;
    // At most three rounds, also in the full run, where each round starts a server and sends it
    // fifteen greetings of 60,000,000 bytes.
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        Service service;
        const Ice::ByteSeq payload(greetingPayloadSize);
        // The baseline holds what answering large greetings leaves behind
        // (the middleware keeps its buffers' capacity for the next one).
        for(int i = 0; i < 3; ++i)
        {
            service.hello->sayHello(0, range(payload));
        }
        const long before = residentKiB(service.server.process().pid());
        const auto waiting = service.startWaiting(s.memoryGreetings, payload, {service.hello});
        // startWaiting has returned, so every greeting is queued in the server by now and counts
        // in the difference.
        const long after = residentKiB(service.server.process().pid());
        // Growth shared out over the greetings: 6000 KiB more with 12 waiting is 500 KiB each. The
        // cast keeps the division from dropping the fraction.
        perGreeting.push_back(static_cast<double>(after - before) / s.memoryGreetings);
        // A greeting that ended in another way was perhaps not held while memory was read, and
        // dividing by the full count would then be wrong.
        if(service.shutdownCancelling(waiting) != s.memoryGreetings)
        {
            throw std::runtime_error("memory benchmark: not every greeting was cancelled");
        }
    }
    return alone("3. server memory per waiting greeting of 60,000,000 bytes (" + std::to_string(s.memoryGreetings) +
                     " waiting)",
                 "KiB", stats(perGreeting), "< 1024 KiB");
}

// ---- 4. scale of the queue -----------------------------------------------------

std::vector<Figure>
queueScale(const Settings& s)
{
    std::vector<double> memory, rate, cancel;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        Service service;
        std::vector<Demo::HelloPrx> proxies;
        for(int c = 0; c < 4; ++c)
        {
            // Proxies to the same endpoint normally share one connection; a connection id of its
            // own gives each proxy a separate one. The ping opens it before anything is timed.
            proxies.push_back(service.hello->ice_connectionId("c" + std::to_string(c)));
            proxies.back()->ice_ping();
        }
        const Ice::ByteSeq payload(16);
        // The results are dropped on purpose: these 100 greetings are in the server before the
        // first memory reading and stay out of waiting, so the count of cancelled greetings below
        // matches queueGreetings exactly.
        service.startWaiting(100, payload, proxies); // warm up
        const long before = residentKiB(service.server.process().pid());

        const Clock::time_point begin = Clock::now();
        auto waiting = service.startWaiting(s.queueGreetings, payload, proxies);
        // Runs until the immediate greeting behind the delayed ones has been answered on each
        // connection, so it covers the server's queueing and not only the client's sending.
        const double acceptMs = millisecondsSince(begin);
        const long after = residentKiB(service.server.process().pid());

        const Clock::time_point stop = Clock::now();
        const int canceled = service.shutdownCancelling(waiting);
        // Covers the shutdown call, collecting every result and the wait for the server's process
        // to end.
        cancel.push_back(millisecondsSince(stop));
        if(canceled != s.queueGreetings)
        {
            throw std::runtime_error("queue benchmark: not every greeting was cancelled");
        }
        // From KiB to bytes for each greeting: growth of 100,000 KiB over 100,000 greetings is
        // 1024 bytes.
        memory.push_back(static_cast<double>(after - before) * 1024 / s.queueGreetings);
        // From milliseconds to a rate per second: 100,000 greetings in 2000 ms are 50 per ms, or
        // 50,000 per second.
        rate.push_back(s.queueGreetings / acceptMs * 1000);
    }
    const std::string n = std::to_string(s.queueGreetings);
    return {alone("4a. server memory per waiting small greeting (" + n + " waiting)", "bytes", stats(memory),
                  "< 2048 bytes"),
            alone("4b. rate of accepting delayed greetings (4 connections)", "greetings/s", stats(rate), ""),
            alone("4c. from shutdown until all " + n + " are cancelled", "ms", stats(cancel), "< 2000 ms")};
}

// ---- 5. dispatch is never held ------------------------------------------------------

double
immediateRoundTrip(const Demo::HelloPrx& hello, int repeats)
{
    const Ice::ByteSeq none;
    std::vector<double> times;
    for(int i = 0; i < repeats; ++i)
    {
        const Clock::time_point begin = Clock::now();
        hello->sayHello(0, range(none));
        times.push_back(millisecondsSince(begin));
    }
    // The median keeps a few calls that the scheduler delayed from setting the figure.
    return stats(times).median;
}

Figure
dispatchWhileWaiting(const Settings& s)
{
    std::vector<double> with, without, ratio;
    for(int round = 0; round < s.rounds; ++round)
    {
        Service service;
        immediateRoundTrip(service.hello, s.dispatchRepeats); // warm up
        // Has to be timed before startWaiting, as the queue cannot be emptied again without
        // shutting this server down.
        const double none = immediateRoundTrip(service.hello, s.dispatchRepeats);
        // The waiting greetings go out on the same proxy as the timed ones, so a server that held
        // its dispatch for them would hold up the immediate greetings too.
        const auto waiting = service.startWaiting(s.dispatchWaiting, Ice::ByteSeq(16), {service.hello});
        const double busy = immediateRoundTrip(service.hello, s.dispatchRepeats);
        service.shutdownCancelling(waiting);
        with.push_back(busy * 1000);
        without.push_back(none * 1000);
        // Taken from the unscaled times; both sides are in milliseconds, so the unit cancels out.
        ratio.push_back(busy / none);
    }
    return Figure{"5. empty immediate greeting with " + std::to_string(s.dispatchWaiting) + " delayed waiting", "us",
                  stats(with), "none waiting", stats(without), stats(ratio), "ratio <= 1.2"};
}

// ---- 6. client memory with delayed greetings outstanding ---------------------------

Figure
clientMemory(const Settings& s)
{
    std::vector<double> perCall;
    for(int round = 0; round < std::min(s.rounds, 3); ++round)
    {
        ServerProcess server;
        server.waitUntilReady();
        ClientProcess client(server.proxyString());
        // One immediate greeting first, so that the baseline holds what any
        // greeting leaves behind in the allocator.
        client->write("i\n");
        if(!client->waitForOut("==> ", std::chrono::seconds(60), 2))
        {
            throw std::runtime_error("client did not start: " + client->err());
        }
        const long before = residentKiB(client->pid());
        std::string input;
        for(int i = 0; i < s.clientOutstanding; ++i)
        {
            input += "d\n";
        }
        client->write(input);
        // The count of prompts goes on from the two already seen, with one more for each "d": 12
        // with ten greetings outstanding. Memory is read only after that, when every command has
        // been taken.
        if(!client->waitForOut("==> ", std::chrono::seconds(60), 2 + s.clientOutstanding))
        {
            throw std::runtime_error("client did not send: " + client->err());
        }
        const long after = residentKiB(client->pid());
        // Divided by 1024 to get from KiB to MiB, then by the greetings: 614,400 KiB over ten of
        // them is 60 MiB each.
        perCall.push_back(static_cast<double>(after - before) / 1024 / s.clientOutstanding);
        server.process().signal(SIGTERM);
        client->closeInput();
        client->wait(std::chrono::seconds(20));
        server.process().wait(std::chrono::seconds(20));
    }
    return alone("6. client memory per outstanding delayed greeting (" + std::to_string(s.clientOutstanding) +
                     " outstanding)",
                 "MiB", stats(perCall), "");
}

// Writes one row in the column order of the header that main puts first. Names and goals are
// quoted because they can contain commas, as in "60,000,000 bytes".
void
write(std::ofstream& csv, const Figure& f)
{
    csv << '"' << f.name << "\"," << f.unit << "," << f.value.median << "," << f.value.min << "," << f.value.max << ","
        << '"' << f.baselineName << "\",";
    if(!f.baselineName.empty())
    {
        csv << f.baseline.median << "," << f.ratio.median << "," << f.ratio.min << "," << f.ratio.max;
    }
    else
    {
        // Three commas make four empty fields, one for each baseline and ratio column, so that the
        // goal stays in the last column.
        csv << ",,,";
    }
    csv << ",\"" << f.goal << "\"\n";
}

}

int
main(int argc, char* argv[])
{
    Settings settings = fullRun;
    std::string outDir = ".";
    std::string only;
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--quick")
        {
            // Replaces every setting at once. An option that lacks its value, such as a final
            // "--out", falls through to the usage message and exit code 2.
            settings = quickRun;
        }
        else if(arg == "--out" && i + 1 < argc)
        {
            outDir = argv[++i];
        }
        else if(arg == "--only" && i + 1 < argc)
        {
            // Commas at both ends let a whole number be searched for: "1,4" becomes ",1,4,", in
            // which ",4," is found, while ",1," would not match inside ",14,".
            only = std::string(",") + argv[++i] + ",";
        }
        else
        {
            std::cerr << "usage: " << argv[0] << " [--quick] [--out DIR] [--only N,...]" << std::endl;
            return 2;
        }
    }

    try
    {
        std::cout << "cores: " << std::thread::hardware_concurrency() << std::endl;
        std::ofstream csv((outDir + "/summary.csv").c_str());
        csv << "figure,unit,median,min,max,baseline,baseline_median,ratio_median,ratio_min,ratio_max,goal\n";
        // Called as soon as a benchmark has returned its figures, so those of earlier benchmarks
        // are already printed and handed to the file when a later one throws.
        auto report = [&csv](const Figure& f) {
            print(f);
            write(csv, f);
        };

        // Without --only the string is empty and every benchmark runs; a number that no benchmark
        // has selects nothing and is not reported.
        auto selected = [&only](int n) { return only.empty() || only.find("," + std::to_string(n) + ",") != std::string::npos; };

        if(selected(1))
        {
            report(immediateThroughThePrograms(settings));
        }
        if(selected(2))
        {
            for(const Figure& f : roundTripBySize(settings, outDir))
            {
                report(f);
            }
        }
        if(selected(3))
        {
            report(memoryPerWaitingGreeting(settings));
        }
        if(selected(4))
        {
            for(const Figure& f : queueScale(settings))
            {
                report(f);
            }
        }
        if(selected(5))
        {
            report(dispatchWhileWaiting(settings));
        }
        if(selected(6))
        {
            report(clientMemory(settings));
        }
    }
    catch(const std::exception& ex)
    {
        // The first failure ends the run with exit code 1, and the benchmarks after it are not
        // started.
        std::cerr << argv[0] << ": " << ex.what() << std::endl;
        return 1;
    }
    return 0;
}
