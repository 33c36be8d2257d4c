#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace oskeltra::test {

// Every QR code a real decoder (zbar) finds in the image, as the raw bytes it carries.
std::vector<std::string> decodeQrCodes(const QImage& image);

// True when every pixel of the image is pure black or pure white.
bool onlyBlackAndWhite(const QImage& image);

} // namespace oskeltra::test
