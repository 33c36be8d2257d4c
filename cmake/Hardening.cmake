# The hardening a distribution builds its packages with: stack protector, fortified libc
# calls, full RELRO with immediate binding, position-independent executables. The flags
# come from dpkg-buildflags where it is installed (so a packager's DEB_BUILD_MAINT_OPTIONS
# and the distribution's defaults apply), asking it for every hardening feature; elsewhere
# from the same list written out. On by default for the optimised builds, which the
# packages are made from; Debug and the sanitizer builds keep their own flags.

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT OSKELTRA_SANITIZE)
  set(_hardening_default ON)
else()
  set(_hardening_default OFF)
endif()
option(OSKELTRA_HARDENING "Build with the distribution's hardening flags" ${_hardening_default})

if(OSKELTRA_HARDENING)
  find_program(OSKELTRA_DPKG_BUILDFLAGS dpkg-buildflags)
  if(OSKELTRA_DPKG_BUILDFLAGS)
    set(_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    string(APPEND _maint_options " hardening=+all")
    string(STRIP "${_maint_options}" _maint_options)
    foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_maint_options}"
                ${OSKELTRA_DPKG_BUILDFLAGS} --get ${_kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      # The build type chooses optimisation and debug information; the prefix map only
      # names the directory dpkg-buildflags ran in.
      list(FILTER _flags EXCLUDE REGEX "^(-O.*|-g.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
      set(_hardening_${_kind} ${_flags})
    endforeach()
  else()
    set(_hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(_hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(_hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  add_compile_options(${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS})
  add_link_options(${_hardening_LDFLAGS})

  # PIE whether or not the compiler makes it by default.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  string(JOIN " " _shown ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS} ${_hardening_LDFLAGS})
  message(STATUS "Hardening: ${_shown} -fPIE -pie")
endif()
