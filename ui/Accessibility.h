#pragma once

namespace oskeltra {

// Teaches Qt's accessibility layer (and through it AT-SPI) what the window's own widgets
// are: the window a frame, the QR code an image, the dividers separators, and only the
// controls on screen in the tree. Cheap, and done once however often it is called.
void installAccessibility();

} // namespace oskeltra
