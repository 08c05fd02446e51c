// Round trip against payload size: a synchronous sayHello from this process
// on the same bindings, against raw loopback TCP of the same size. Also the
// table for the round-trip chart.

#include "Benchmarks.h"
#include "floors/RawRoundTrip.h"
#include "callers/Service.h"

#include <iomanip>

namespace greeting
{

void
roundTripBySize(const Settings& s, Report& report)
{
    const std::size_t sizes[] = {0, 1000000, 4000000, 16000000, greetingPayloadSize};
    std::ofstream csv = report.table("roundtrip.csv");
    csv << "bytes,service_ms,service_min_ms,service_max_ms,raw_ms,raw_min_ms,raw_max_ms,ratio\n";

    Service service;
    for(std::size_t size : sizes)
    {
        const Ice::ByteSeq payload(size);
        service.hello->sayHello(0, range(payload)); // warm up

        std::vector<double> ice, raw;
        for(int round = 0; round < s.rounds; ++round)
        {
            std::vector<double> times;
            for(int i = 0; i < s.sizeRepeats; ++i)
            {
                const Clock::time_point begin = Clock::now();
                service.hello->sayHello(0, range(payload));
                times.push_back(millisecondsSince(begin));
            }
            ice.push_back(stats(times).median);
            raw.push_back(stats(rawRoundTrips(size, s.sizeRepeats)).median);
        }
        const Figure f = paired("roundtrip." + std::to_string(size),
                                "round trip of " + std::to_string(size) + " bytes, benchmark client", "ms", ice,
                                "raw TCP", raw);
        csv << size << std::setprecision(6) << "," << f.value.median << "," << f.value.min << "," << f.value.max << ","
            << f.baseline.median << "," << f.baseline.min << "," << f.baseline.max << "," << f.ratio.median << "\n";
        report.add(f);
    }
}

}
