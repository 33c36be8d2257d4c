/*
 * Reads QR codes back out of a drawn image, and checks that an image has no shades between black
 * and white. decodeQrCodes copies the image into grey bytes, gives them to a zbar scanner limited
 * to QR codes and collects the payloads; onlyBlackAndWhite stands apart and stops at the first
 * other colour.
 */
#include "tests/ui/QrDecoder.h"

#include <cstring>
#include <memory>
#include <zbar.h>

namespace oskeltra::test {

using namespace zbar; // zbar.h puts its C interface in a namespace under C++

std::vector<std::string> decodeQrCodes(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // zbar wants a tightly packed Y800 buffer it may keep until the image is destroyed.
    auto* bytes =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(width) * height));
    // QImage pads its scan lines to four bytes, so a row 21 pixels wide takes 24; copying row by
    // row leaves the padding out.
    for (int y = 0; y < height; ++y)
        std::memcpy(bytes + static_cast<std::size_t>(y) * width, grey.constScanLine(y), width);

    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    // ZBAR_NONE addresses all symbologies, so this must come before QR is enabled, or it would
    // switch that off again.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Hand back the bytes as they are, without guessing a character set.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> zimage(zbar_image_create(),
                                                                        &zbar_image_destroy);
    zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // From here the image owns the buffer: zbar_image_free_data frees it when zimage is destroyed.
    zbar_image_set_data(zimage.get(), bytes, static_cast<unsigned long>(width) * height,
                        zbar_image_free_data);

    std::vector<std::string> found;
    // A negative result is a failure and zero means nothing found; both return an empty list.
    if (zbar_scan_image(scanner.get(), zimage.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(zimage.get()); symbol;
             symbol = zbar_symbol_next(symbol)) {
            // The explicit length keeps payloads with zero bytes whole.
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    return found;
}

bool onlyBlackAndWhite(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb px = line[x] & 0xffffff;
            if (px != 0 && px != 0xffffff)
                return false;
        }
    }
    return true;
}

} // namespace oskeltra::test
