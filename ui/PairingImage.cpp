#include "ui/PairingImage.h"

#include <cstring>
#include <memory>
#include <qrencode.h>

namespace oskeltra {

std::optional<QImage> pairingImage(const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    // One 8-bit segment of exactly these bytes; version 0 lets the encoder pick the smallest.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0 || !code->data)
        return std::nullopt;

    const int modules = code->width;
    const int side = modules * pairingModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());
    uchar* bits = image.bits();
    for (int row = 0; row < modules; ++row) {
        // Draw one pixel line of the module row, then repeat it for the block's height.
        uchar* first = bits + static_cast<std::size_t>(row) * pairingModulePixels * stride;
        const unsigned char* data = code->data + static_cast<std::size_t>(row) * modules;
        for (int column = 0; column < modules; ++column) {
            // Bit 0 of each byte is the module's colour: 1 is dark.
            std::memset(first + column * pairingModulePixels, (data[column] & 1) ? 0 : 255,
                        pairingModulePixels);
        }
        for (int line = 1; line < pairingModulePixels; ++line)
            std::memcpy(first + line * stride, first, static_cast<std::size_t>(side));
    }
    image.setDevicePixelRatio(static_cast<double>(side) / pairingNominalSide);
    return image;
}

} // namespace oskeltra
