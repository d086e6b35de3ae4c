# Installing and packaging: `cmake --install` and `cpack -G DEB`.
#
#   bin/kolvane
#   share/kolvane/          everything the build generates in ${CMAKE_BINARY_DIR}/data
#   share/man/man1/kolvane.1.gz
include(GNUInstallDirs)

set(KOLVANE_DATA_DIR "${CMAKE_INSTALL_FULL_DATADIR}/kolvane")
file(RELATIVE_PATH KOLVANE_DATA_DIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${KOLVANE_DATA_DIR}")
set(KOLVANE_BUILD_DATA_DIR "${CMAKE_BINARY_DIR}/data")

# The install locations reach the program as a generated header, "host/install_paths.h".
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_paths.h.in
               ${CMAKE_BINARY_DIR}/generated/host/install_paths.h @ONLY)
target_include_directories(kolvane_host PUBLIC ${CMAKE_BINARY_DIR}/generated)

# The data folder exists even before anything is generated into it, so an install never fails
# for want of it.
file(MAKE_DIRECTORY ${KOLVANE_BUILD_DATA_DIR})

install(TARGETS kolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${KOLVANE_BUILD_DATA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kolvane)

# Debian wants manual pages compressed, without a time stamp in the gzip header.
set(KOLVANE_MANUAL ${PROJECT_SOURCE_DIR}/docs/kolvane.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/kolvane.1.gz
                   COMMAND sh -c "gzip -9n -c '${KOLVANE_MANUAL}' > '${CMAKE_BINARY_DIR}/kolvane.1.gz'"
                   DEPENDS ${KOLVANE_MANUAL} VERBATIM)
add_custom_target(kolvane_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/kolvane.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/kolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# share/doc/kolvane: Debian's machine-readable copyright file, made of the licence (its text
# indented, blank lines as " .") and the changelog, compressed as the manual page is.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND sh -c "{ cat '${PROJECT_SOURCE_DIR}/cmake/copyright.head'; sed -e '1,4d' -e 's/^$/./' -e 's/^/ /' '${PROJECT_SOURCE_DIR}/LICENSE'; } > '${CMAKE_BINARY_DIR}/copyright'"
                   COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/docs/changelog' > '${CMAKE_BINARY_DIR}/changelog.gz'"
                   DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/copyright.head
                           ${PROJECT_SOURCE_DIR}/docs/changelog
                   VERBATIM)
add_custom_target(kolvane_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/copyright
                                                   ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven drum-pattern sequencer for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Kolvane composes one-bar drum patterns on a grid of 25 instrument rows by 64 steps, chains\n"
    "them into songs, plays them to MIDI gear or a built-in General MIDI synthesizer, records\n"
    "from pads in real time and exports Standard MIDI Files, all on an 80 x 25 text screen.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(KOLVANE_PACKAGE_MAINTAINER "Kolvane maintainers <maintainers@kolvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A Debian package lives under /usr whatever prefix the build was configured with; the program
# finds its data relative to its own folder, so both work.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The sound font of the built-in synthesizer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "timgm6mb-soundfont | fluid-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
find_program(KOLVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KOLVANE_DPKG_SHLIBDEPS)
  # The libraries the binary really links (ncursesw, ALSA, FluidSynth, JACK) become Depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libncursesw6, libtinfo6, libasound2, libfluidsynth3, libglib2.0-0, libjack-jackd2-0 | libjack0")
endif()
include(CPack)

if(BUILD_TESTING)
  # Installs into a scratch prefix and builds the .deb; a few seconds.
  add_test(NAME install_and_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 120)
endif()
