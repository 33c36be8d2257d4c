#pragma once

// What the test units without Qt include, precompiled once for all of them: GoogleTest and
// the standard headers most of them use.
// Nothing here is a reason to leave an include out of a test: other compilers build
// without it.

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
