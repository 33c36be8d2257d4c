// One new pairing text: the symbol and its image, drawn once and kept while the text stays.

#include "bench/micro/Samples.h"
#include "ui/PairingImage.h"

#include <benchmark/benchmark.h>
#include <stdexcept>

namespace oskeltra::bench {
namespace {

void PairingImage(benchmark::State& state) {
    std::string text = samplePairing();
    text.resize(static_cast<std::size_t>(state.range(0)), 'x');
    if (!pairingImage(text))
        throw std::logic_error("the sample must be encodable");
    for (auto _ : state)
        benchmark::DoNotOptimize(pairingImage(text));
}
BENCHMARK(PairingImage)->Arg(120)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace oskeltra::bench
