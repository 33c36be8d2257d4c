# The Debian package: `cpack -G DEB` in a build tree gives oskeltra_<version>_<arch>.deb
# holding what `cmake --install` puts under /usr, with the documents a package must carry
# in /usr/share/doc/oskeltra and the manual page.

set(OSKELTRA_PACKAGE_MAINTAINER "Oskeltra Developers <oskeltra@users.noreply.github.com>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"; also its upstream contact")

set(CPACK_PACKAGE_NAME oskeltra)
set(CPACK_PACKAGE_VENDOR "Oskeltra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OSKELTRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keep your phone's photos on this computer")
# Lines as the Debian control file shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Oskeltra turns this computer into the storage end of a personal photo"
  "library. It keeps a folder named Oskeltra in the chosen storage location,"
  "supervises the photo host that serves the library from it, keeps the"
  "computer from idle sleep while the host runs, and shows a pairing QR code"
  "that the phone's mini-program scans to bind this computer."
  ""
  "The host bundled here, Tavrin, is a stand-in: it honours the host contract"
  "(readiness line, loopback status and pairing code) for development and"
  "testing, and stores no photos. A real host replaces it at"
  "/usr/libexec/oskeltra/Tavrin/Tavrin."
  ""
  "It lives in the tray, shows one window, and can start at login.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSKELTRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the binaries linked against, plus what is loaded at
# run time without being linked: Qt's SVG icon engine (the symbolic tray icon from the
# theme), the icon theme our icons are installed into, and a Simplified Chinese face for
# every text of the window (ui/Theme.cpp names them in this order).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, hicolor-icon-theme, fonts-noto-cjk | fonts-wqy-zenhei | fonts-wqy-microhei")
# Opening the folder goes through xdg-open; the idle-sleep lock is asked of the desktop
# portal first; under Wayland Qt runs natively only with its Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, xdg-desktop-portal, qt6-wayland")
# GNOME shows tray items only with this extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")

# --- /usr/share/doc/oskeltra -----------------------------------------------------------
set(OSKELTRA_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/oskeltra)
set(_doc ${CMAKE_BINARY_DIR}/doc)

# copyright, machine-readable, from the one licence setting (data/CMakeLists.txt). Licences
# Debian ships are referred to; any other needs a LICENSE file with its text.
set(_spdx_to_debian
  "Apache-2.0=Apache-2.0" "GPL-2.0-only=GPL-2" "GPL-2.0-or-later=GPL-2+"
  "GPL-3.0-only=GPL-3" "GPL-3.0-or-later=GPL-3+" "LGPL-2.1-only=LGPL-2.1"
  "LGPL-2.1-or-later=LGPL-2.1+" "LGPL-3.0-only=LGPL-3" "LGPL-3.0-or-later=LGPL-3+"
  "MPL-2.0=MPL-2.0" "CC0-1.0=CC0-1.0")
set(OSKELTRA_COPYRIGHT_LICENSE "${OSKELTRA_PROJECT_LICENSE}")
set(_licence_text)
if(OSKELTRA_PROJECT_LICENSE STREQUAL "LicenseRef-proprietary")
  string(JOIN "\n" _licence_text
    "No licence has been chosen for Oskeltra yet; this placeholder stays until its"
    "owner chooses one. Until then no licence is granted: all rights are reserved by"
    "the copyright holders, and this package may not be redistributed.")
else()
  foreach(_pair IN LISTS _spdx_to_debian)
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _spdx)
    list(GET _pair 1 _debian)
    if(OSKELTRA_PROJECT_LICENSE STREQUAL _spdx)
      string(REGEX REPLACE "\\+$" "" _file "${_debian}")
      set(OSKELTRA_COPYRIGHT_LICENSE "${_debian}")
      set(_licence_text "On Debian systems, the full text of this licence is in\n\
/usr/share/common-licenses/${_file}.")
    endif()
  endforeach()
  if(NOT _licence_text)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
      message(FATAL_ERROR "Licence ${OSKELTRA_PROJECT_LICENSE}: put its text in LICENSE")
    endif()
    file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence_text)
    string(STRIP "${_licence_text}" _licence_text)
  endif()
endif()
# A paragraph's continuation lines start with a space; an empty one is " .".
string(REGEX REPLACE "\n\n" "\n.\n" _licence_text "${_licence_text}")
string(REPLACE "\n" "\n " OSKELTRA_COPYRIGHT_LICENSE_TEXT "${_licence_text}")
string(SUBSTRING "${OSKELTRA_RELEASE_DATE}" 0 4 OSKELTRA_COPYRIGHT_YEAR)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${_doc}/copyright @ONLY)

# changelog.gz: the CHANGELOG in the Debian changelog format, which is what lintian reads
# in a native package's changelog.gz.
set(_debian_changelog)
foreach(_version IN LISTS OSKELTRA_CHANGES_VERSIONS)
  string(APPEND _debian_changelog "oskeltra (${_version}) unstable; urgency=medium\n\n")
  foreach(_item IN LISTS OSKELTRA_CHANGES_ITEMS_${_version})
    # Wrapped within 80 columns, as "  * " items with four-space continuations.
    string(REGEX REPLACE " +" ";" _words "${_item}")
    set(_line "  *")
    foreach(_word IN LISTS _words)
      string(LENGTH "${_line} ${_word}" _length)
      if(_length GREATER 80 AND NOT _line MATCHES "^ +\\*?$")
        string(APPEND _debian_changelog "${_line}\n")
        set(_line "   ")
      endif()
      string(APPEND _line " ${_word}")
    endforeach()
    string(APPEND _debian_changelog "${_line}\n")
  endforeach()
  string(REPLACE "${OSKELTRA_SEMICOLON}" ";" _debian_changelog "${_debian_changelog}")
  oskeltra_rfc5322_date(${OSKELTRA_CHANGES_DATE_${_version}} _when)
  string(APPEND _debian_changelog
         "\n -- ${OSKELTRA_PACKAGE_MAINTAINER}  ${_when}\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" _debian_changelog "${_debian_changelog}")
# Rewritten only when it changes, so that an unchanged CHANGELOG compresses nothing anew.
set(_old_changelog)
if(EXISTS ${_doc}/changelog)
  file(READ ${_doc}/changelog _old_changelog)
endif()
if(NOT _old_changelog STREQUAL _debian_changelog)
  file(WRITE ${_doc}/changelog "${_debian_changelog}")
endif()
# The manual page of bin/oskeltra.
configure_file(${CMAKE_SOURCE_DIR}/data/oskeltra.1.in ${_doc}/oskeltra.1 @ONLY)

# Compressed as Debian's tools do: best compression, no name or time stamp inside.
find_program(OSKELTRA_GZIP gzip REQUIRED)
foreach(_file changelog oskeltra.1)
  add_custom_command(
    OUTPUT ${_doc}/${_file}.gz
    COMMAND ${OSKELTRA_GZIP} -9nc ${_doc}/${_file} > ${_doc}/${_file}.gz
    DEPENDS ${_doc}/${_file}
    COMMENT "Compressing ${_file}")
endforeach()
add_custom_target(oskeltra_package_docs ALL DEPENDS ${_doc}/changelog.gz ${_doc}/oskeltra.1.gz)

install(FILES ${_doc}/copyright ${_doc}/changelog.gz DESTINATION ${OSKELTRA_PACKAGE_DOC_DIR})
install(FILES ${_doc}/oskeltra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(CPack)
