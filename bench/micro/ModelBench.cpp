// Decoding what the host sends: its readiness line and a typical status body.

#include "bench/micro/Samples.h"
#include "model/HostStatus.h"
#include "model/ReadinessLine.h"

#include <benchmark/benchmark.h>
#include <stdexcept>

namespace oskeltra::bench {
namespace {

void HostStatusDecode(benchmark::State& state) {
    const std::string body = sampleBody();
    // Checked once outside the timed loop, so a body that fails early is not measured as a fast
    // decode.
    if (!HostStatus::decode(body))
        throw std::logic_error("the sample body must decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(HostStatus::decode(body));
    // Gives throughput beside time: 1000 iterations over a 500-byte body count as 500,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(HostStatusDecode);

void ReadinessLineDecode(benchmark::State& state) {
    const std::string line = R"({"port":40123})";
    // Comparing the port itself also catches a line that decodes to the wrong number.
    if (decodeReadinessLine(line) != 40123)
        throw std::logic_error("the sample line must decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeReadinessLine(line));
}
BENCHMARK(ReadinessLineDecode);

} // namespace
} // namespace oskeltra::bench
