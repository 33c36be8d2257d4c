#include "ui/PairingImage.h"

#include "ui/QrCode.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace oskeltra {

std::optional<QImage> pairingImage(const std::string& text) {
    // One 8-bit segment of exactly these bytes, in the smallest version that holds them.
    const std::optional<QrCode> code =
        QrCode::encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    if (!code)
        return std::nullopt;

    const int modules = code->width();
    const int side = modules * pairingModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());
    uchar* bits = image.bits();
    static_assert(pairingModulePixels == sizeof(std::uint64_t));
    for (int row = 0; row < modules; ++row) {
        // Draw one pixel line of the module row, a word per module, then repeat it for the
        // block's height.
        uchar* first = bits + static_cast<std::size_t>(row) * pairingModulePixels * stride;
        const auto words = code->row(row);
        for (int column = 0; column < modules; ++column) {
            const bool dark = (words[static_cast<std::size_t>(column / 64)] >> (column % 64)) & 1;
            const std::uint64_t pixels = dark ? 0 : ~std::uint64_t{0};
            std::memcpy(first + column * pairingModulePixels, &pixels, sizeof pixels);
        }
        for (int line = 1; line < pairingModulePixels; ++line)
            std::memcpy(first + line * stride, first, static_cast<std::size_t>(side));
    }
    image.setDevicePixelRatio(static_cast<double>(side) / pairingNominalSide);
    return image;
}

} // namespace oskeltra
