# Installing and packaging: `cmake --install` and `cpack -G DEB`.
#
#   bin/kolvane
#   share/kolvane/          everything the build generates in ${CMAKE_BINARY_DIR}/data
#   share/man/man1/kolvane.1.gz
include(GNUInstallDirs)

set(KOLVANE_DATA_DIR "${CMAKE_INSTALL_FULL_DATADIR}/kolvane")
file(RELATIVE_PATH KOLVANE_DATA_DIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${KOLVANE_DATA_DIR}")
set(KOLVANE_BUILD_DATA_DIR "${CMAKE_BINARY_DIR}/data")
set(KOLVANE_MODULE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/kolvane")
file(RELATIVE_PATH KOLVANE_MODULE_DIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${KOLVANE_MODULE_DIR}")

# The install locations reach the program as a generated header, "host/install_paths.h".
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_paths.h.in
               ${CMAKE_BINARY_DIR}/generated/host/install_paths.h @ONLY)
target_include_directories(kolvane_host PUBLIC ${CMAKE_BINARY_DIR}/generated)

# The data folder exists even before anything is generated into it, so an install never fails
# for want of it.
file(MAKE_DIRECTORY ${KOLVANE_BUILD_DATA_DIR})

install(TARGETS kolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kolvane-synth kolvane-jack kolvane-link LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kolvane)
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
# The program needs only the core libraries; the sound modules' libraries and the small General
# MIDI font are recommended, and a missing one is named when its device is asked for. (Not read
# from the files by dpkg-shlibdeps, which would make the modules' libraries Depends.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libasound2")
# A sanitizer build needs the compiler's run-time libraries too: the packages that hold them.
if(KOLVANE_SANITIZE)
  foreach(runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${runtime_path}" runtime_path)
    execute_process(COMMAND dpkg -S "${runtime_path}" OUTPUT_VARIABLE owner ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(owner)
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${owner}")
    endif()
  endforeach()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libfluidsynth3, timgm6mb-soundfont | fluid-soundfont-gm, libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
include(CPack)

if(BUILD_TESTING)
  # Installs into a scratch prefix and builds the .deb; a few seconds.
  add_test(NAME install_and_package
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 120)
endif()
