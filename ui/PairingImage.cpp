#include "ui/PairingImage.h"

#include <cstring>
#include <memory>
#include <qrencode.h>

namespace oskeltra {

std::optional<QImage> pairingImage(const std::string& text) {
    if (text.empty() || text.size() > pairingMaxBytes)
        return std::nullopt;
    // One 8-bit segment of exactly these bytes, in the smallest version that holds them.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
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
        const unsigned char* module = code->data + static_cast<std::size_t>(row) * modules;
        for (int column = 0; column < modules; ++column)
            std::memset(first + column * pairingModulePixels, (module[column] & 1) ? 0 : 255,
                        pairingModulePixels); // bit 0 is a dark module
        for (int line = 1; line < pairingModulePixels; ++line)
            std::memcpy(first + line * stride, first, static_cast<std::size_t>(side));
    }
    image.setDevicePixelRatio(static_cast<double>(side) / pairingNominalSide);
    return image;
}

} // namespace oskeltra
