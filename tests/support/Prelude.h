#pragma once

// What most test units that use Qt include, precompiled once for all of them; Qt Core
// alone, which every such target links.
// Nothing here is a reason to leave an include out of a test: other compilers build
// without it.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
