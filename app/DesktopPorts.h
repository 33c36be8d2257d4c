#pragma once

#include "model/LibraryModel.h"

namespace oskeltra {

// The real adapters the application's model runs on.
LibraryModel::Ports makeDesktopPorts();

} // namespace oskeltra
