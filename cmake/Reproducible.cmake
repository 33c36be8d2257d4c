# The same sources give the same files, wherever they are built and whenever.
#
# Time: tools that stamp what they make (Qt's resource compiler records each file's
# modification time) take SOURCE_DATE_EPOCH instead. A packager's value wins; without one
# it is noon UTC on the day of the newest CHANGELOG release, the date a Debian changelog
# trailer of that release carries and dpkg-buildpackage derives the same value from.
#
# Paths: compiled code names source and build files relative to their trees.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(OSKELTRA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG _release LIMIT_COUNT 1
       REGEX "^[0-9][0-9A-Za-z.+~]* \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
  if(NOT _release MATCHES "\\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
    message(FATAL_ERROR "CHANGELOG: no release heading \"<version> (<YYYY-MM-DD>)\"")
  endif()
  # Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
  math(EXPR _y "${CMAKE_MATCH_1}")
  math(EXPR _m "${CMAKE_MATCH_2}")
  math(EXPR _d "${CMAKE_MATCH_3}")
  if(_m LESS_EQUAL 2)
    math(EXPR _y "${_y} - 1")
    math(EXPR _mp "${_m} + 9")
  else()
    math(EXPR _mp "${_m} - 3")
  endif()
  math(EXPR _era "${_y} / 400")
  math(EXPR _yoe "${_y} - ${_era} * 400")
  math(EXPR _doy "(153 * ${_mp} + 2) / 5 + ${_d} - 1")
  math(EXPR _doe "${_yoe} * 365 + ${_yoe} / 4 - ${_yoe} / 100 + ${_doy}")
  math(EXPR OSKELTRA_SOURCE_DATE_EPOCH "(${_era} * 146097 + ${_doe} - 719468) * 86400 + 43200")
  set(ENV{SOURCE_DATE_EPOCH} ${OSKELTRA_SOURCE_DATE_EPOCH})
endif()
# Every custom command (the catalogues, their resources, the icons, the documents) runs
# with it, whatever the environment of the build that runs them.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${OSKELTRA_SOURCE_DATE_EPOCH}")

# The build tree may lie inside the source tree: it is mapped last, so that it wins there.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
