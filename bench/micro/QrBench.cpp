// One new pairing text: the symbol and its image, ours against libqrencode's.

#include "bench/micro/Samples.h"
#include "ui/PairingImage.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <optional>
#include <qrencode.h>
#include <stdexcept>

namespace oskeltra::bench {
namespace {

std::string pairingOf(std::size_t length) {
    std::string text = samplePairing();
    text.resize(length, 'x');
    return text;
}

std::optional<QImage> libqrencodeImage(const std::string& text) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    const int modules = code->width;
    const int side = modules * pairingModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());
    for (int row = 0; row < modules; ++row) {
        uchar* first = image.bits() + static_cast<std::size_t>(row) * pairingModulePixels * stride;
        for (int column = 0; column < modules; ++column)
            std::memset(first + column * pairingModulePixels,
                        code->data[row * modules + column] & 1 ? 0 : 255, pairingModulePixels);
        for (int line = 1; line < pairingModulePixels; ++line)
            std::memcpy(first + line * stride, first, static_cast<std::size_t>(side));
    }
    image.setDevicePixelRatio(static_cast<double>(side) / pairingNominalSide);
    return image;
}

void PairingImageOurs(benchmark::State& state) {
    const std::string text = pairingOf(static_cast<std::size_t>(state.range(0)));
    if (pairingImage(text) != libqrencodeImage(text))
        throw std::logic_error("both must draw the same symbol");
    for (auto _ : state)
        benchmark::DoNotOptimize(pairingImage(text));
}
BENCHMARK(PairingImageOurs)->Arg(120)->Arg(2000)->Unit(benchmark::kMicrosecond);

void PairingImageLibqrencode(benchmark::State& state) {
    const std::string text = pairingOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(libqrencodeImage(text));
}
BENCHMARK(PairingImageLibqrencode)->Arg(120)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace oskeltra::bench
