# The Linux platform set: POSIX and Linux adapters beside the Qt ones every set shares.
# D-Bus (idle-sleep locks, the tray probe) and fontconfig (the font warm-up) serve only it.
find_package(Qt6 6.2 REQUIRED COMPONENTS DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

set(OSKELTRA_PLATFORM_DIRECTORIES platform/posix platform/linux)
set(OSKELTRA_PLATFORM_LIBRARIES oskeltra_posix oskeltra_posix_qt oskeltra_linux_process
                                oskeltra_linux)
set(OSKELTRA_PLATFORM_WIRING ${CMAKE_CURRENT_LIST_DIR}/../../app/linux/DesktopPorts.cpp)
set(OSKELTRA_PLATFORM_WORDING linuxWording)
