# What a package carries besides the programs: the copyright file and the changelog in
# Debian's formats, and the manual page. debian/ packages what `cmake --install` puts
# under /usr; its copyright and changelog are these files, kept in the source package
# (the Install.DebianDocuments tests compare them).

set(OSKELTRA_PACKAGE_MAINTAINER "Oskeltra Developers <oskeltra@users.noreply.github.com>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"; also its upstream contact")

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

