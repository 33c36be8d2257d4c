# The Debian package: `cpack -G DEB` in a build tree gives oskeltra_<version>_<arch>.deb
# holding what `cmake --install` puts under /usr.

set(CPACK_PACKAGE_NAME oskeltra)
set(CPACK_PACKAGE_VENDOR "Oskeltra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keep your phone's photos on this computer")
# Lines as the Debian control file shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Oskeltra turns this computer into the storage end of a personal photo"
  "library. It keeps a folder named Oskeltra in the chosen storage location,"
  "runs the photo service that stores the originals and albums in it, keeps"
  "the computer from idle sleep while the service runs, and shows a pairing"
  "QR code that the phone's mini-program scans to bind this computer."
  ""
  "It lives in the tray, shows one window, and can start at login.")
set(CPACK_PACKAGE_CONTACT "Oskeltra developers <developers@oskeltra.invalid>")
set(OSKELTRA_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSKELTRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the binaries linked against, plus what is loaded at
# run time without being linked: Qt's SVG icon engine (the symbolic tray icon from the
# theme) and the icon theme our icons are installed into.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, hicolor-icon-theme")
# Chinese text needs a Simplified Chinese face; opening the folder goes through
# xdg-open; the idle-sleep lock is asked of the desktop portal first.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, xdg-utils, xdg-desktop-portal")
# GNOME shows tray items only with this extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")

include(CPack)
