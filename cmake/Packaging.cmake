# SPDX-License-Identifier: MIT
# A Debian package of what `cmake --install` installs, under /usr:
#   cpack -G DEB --config build/CPackConfig.cmake
# gives adpcm68_VERSION_ARCH.deb. Its dependencies are read from the
# binaries by dpkg-shlibdeps where it exists (Debian's dpkg-dev), else
# named here.
set(CPACK_PACKAGE_NAME adpcm68)
set(CPACK_PACKAGE_VENDOR "the adpcm68 developers")
set(CPACK_PACKAGE_CONTACT "the adpcm68 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "ADPCM68 audio codec: library, command-line tool, recorder and player")
set(CPACK_PACKAGE_DESCRIPTION
  "adpcm68 encodes, decodes, records, plays, repairs and compares ADPCM68 streams \
(headerless 4-bit IMA ADPCM). The package holds the tool, the shared library with \
its four C exports, the static C++ codec and file API with their headers, the \
manual page, the bash completion, the pkg-config files and the CMake package.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
find_program(ADPCM68_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ADPCM68_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libasound2, libsndfile1, libsoxr0, libcairo2")
endif()
# What a program needs to link the static file API; the module imports numpy.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libasound2-dev, libsndfile1-dev, libsoxr-dev, pkg-config, python3-numpy")
include(CPack)
