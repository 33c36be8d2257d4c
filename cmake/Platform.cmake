# Chooses the platform set: the adapters the ports run on, the one wiring file that hands
# them to the model, and the wording that names the computer. Each set is one file in
# cmake/platforms/; docs/architecture.md says what a new one must provide.
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(_oskeltra_host_platform macos)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(_oskeltra_host_platform windows)
else()
  set(_oskeltra_host_platform linux)
endif()
set(OSKELTRA_PLATFORM ${_oskeltra_host_platform} CACHE STRING
    "Platform set to build: its adapters, its wiring and its wording (linux)")

# What every platform set provides: one adapter per port, one line each.
set(OSKELTRA_PLATFORM_PORTS
  "MainQueue            (platform/MainQueue.h): posts work to the GUI thread"
  "BackgroundQueue      (platform/BackgroundQueue.h): runs the readiness reader off the GUI thread"
  "TimerFactory         (platform/Timer.h): the repeating 3 s status timer"
  "ProcessLauncher      (platform/ChildProcess.h): starts, signals and reaps the host"
  "HttpSessionFactory   (platform/HttpSession.h): loopback HTTP to the host, 4 s, no proxy"
  "Defaults             (platform/Defaults.h): the per-user setting LibraryDirectory"
  "LoginItem            (platform/LoginItem.h): start at login"
  "IdleSleepInhibitor   (platform/IdleSleepInhibitor.h): keeps the computer from idle sleep"
  "SystemInfo           (platform/SystemInfo.h): device name, resource directory, random UUIDs, environment"
  "DesktopServices      (platform/DesktopServices.h): folder panel, invite alert, alerts, file manager, clipboard"
  "LibraryLock          (platform/LibraryLock.h): one host per library folder, across users"
  "TrayProbe            (platform/TrayProbe.h): which kind of tray (if any) the desktop offers"
  "InstanceGuard        (platform/InstanceGuard.h): a second launch hands over and exits"
  "QuitRequests         (platform/QuitRequests.h): the system asking the application to quit"
  "FontWarmUp           (platform/FontWarmUp.h): the font configuration read before the first window"
  "DesktopNotifier      (platform/DesktopNotifier.h): the host's trouble told while the window is hidden"
  "BusCheck             (platform/BusCheck.h): whether the session bus answers, found off the main thread"
  "wiring file          (app/<set>/DesktopPorts.cpp): the factories of app/DesktopPorts.h with the adapters above"
  "wording              (model/Wording.h): the texts that name this computer")
list(JOIN OSKELTRA_PLATFORM_PORTS "\n  " _oskeltra_ports)

set(_oskeltra_platform_file ${CMAKE_CURRENT_LIST_DIR}/platforms/${OSKELTRA_PLATFORM}.cmake)
if(NOT EXISTS ${_oskeltra_platform_file})
  file(GLOB _oskeltra_sets RELATIVE ${CMAKE_CURRENT_LIST_DIR}/platforms
       ${CMAKE_CURRENT_LIST_DIR}/platforms/*.cmake)
  string(REPLACE ".cmake" "" _oskeltra_sets "${_oskeltra_sets}")
  string(REPLACE ";" ", " _oskeltra_sets "${_oskeltra_sets}")
  message(FATAL_ERROR
    "OSKELTRA_PLATFORM=${OSKELTRA_PLATFORM}: no such platform set (there is: ${_oskeltra_sets}).\n"
    "A platform set is cmake/platforms/${OSKELTRA_PLATFORM}.cmake and provides:\n"
    "  ${_oskeltra_ports}\n"
    "See docs/architecture.md, \"Adding a platform set\".")
endif()

# Sets OSKELTRA_PLATFORM_DIRECTORIES (adapter folders, each with its own library),
# OSKELTRA_PLATFORM_LIBRARIES, OSKELTRA_PLATFORM_WIRING and OSKELTRA_PLATFORM_WORDING.
include(${_oskeltra_platform_file})

# A set file that leaves something out stops here, not at the link. Paths are the tree's,
# whichever project includes this file (the fuzzers are a project of their own).
get_filename_component(_oskeltra_tree ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_oskeltra_missing)
foreach(variable IN ITEMS OSKELTRA_PLATFORM_DIRECTORIES OSKELTRA_PLATFORM_LIBRARIES
                          OSKELTRA_PLATFORM_WIRING OSKELTRA_PLATFORM_WORDING)
  if(NOT ${variable})
    list(APPEND _oskeltra_missing "${variable} is not set")
  endif()
endforeach()
foreach(dir IN LISTS OSKELTRA_PLATFORM_DIRECTORIES)
  if(NOT EXISTS ${_oskeltra_tree}/${dir}/CMakeLists.txt)
    list(APPEND _oskeltra_missing "${dir}/CMakeLists.txt does not exist")
  endif()
endforeach()
if(OSKELTRA_PLATFORM_WIRING)
  get_filename_component(OSKELTRA_PLATFORM_WIRING ${OSKELTRA_PLATFORM_WIRING} ABSOLUTE)
  file(RELATIVE_PATH _oskeltra_wiring_name ${_oskeltra_tree} ${OSKELTRA_PLATFORM_WIRING})
  if(EXISTS ${OSKELTRA_PLATFORM_WIRING})
    # Every factory app/DesktopPorts.h declares needs its definition in the wiring file.
    file(STRINGS ${_oskeltra_tree}/app/DesktopPorts.h _oskeltra_factories
         REGEX "^[^ /].* (make[A-Za-z]+|prepare[A-Za-z]+)\\(\\);")
    file(READ ${OSKELTRA_PLATFORM_WIRING} _oskeltra_wiring)
    foreach(line IN LISTS _oskeltra_factories)
      string(REGEX MATCH "(make|prepare)[A-Za-z]+" factory "${line}")
      if(NOT _oskeltra_wiring MATCHES "[ *&]${factory}\\(\\) {")
        list(APPEND _oskeltra_missing "${_oskeltra_wiring_name} does not define ${factory}()")
      endif()
    endforeach()
  else()
    list(APPEND _oskeltra_missing "${_oskeltra_wiring_name} does not exist")
  endif()
endif()
if(_oskeltra_missing)
  list(JOIN _oskeltra_missing "\n  " _oskeltra_missing)
  message(FATAL_ERROR
    "OSKELTRA_PLATFORM=${OSKELTRA_PLATFORM}: cmake/platforms/${OSKELTRA_PLATFORM}.cmake is incomplete:\n"
    "  ${_oskeltra_missing}\n"
    "A platform set provides:\n"
    "  ${_oskeltra_ports}\n"
    "See docs/architecture.md, \"Adding a platform set\".")
endif()
