# The Linux platform set: POSIX and Linux adapters beside the Qt ones every set shares.
set(OSKELTRA_PLATFORM_DIRECTORIES platform/posix platform/linux)
set(OSKELTRA_PLATFORM_LIBRARIES oskeltra_posix oskeltra_linux_process oskeltra_linux)
set(OSKELTRA_PLATFORM_WIRING ${CMAKE_CURRENT_LIST_DIR}/../../app/linux/DesktopPorts.cpp)
set(OSKELTRA_PLATFORM_WORDING linuxWording)
