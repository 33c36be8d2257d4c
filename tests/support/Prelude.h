#pragma once

// What most test units that use Qt include, precompiled once for all of them: the plain
// prelude, and Qt Core alone, which every such target links.
// Nothing here is a reason to leave an include out of a test: other compilers build
// without it.

#include "PlainPrelude.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
