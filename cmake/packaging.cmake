# The Debian package of the driver: `cpack -G DEB` in a build directory (native
# amd64, or the arm64 cross build) makes imokrova_<version>_<arch>.deb from the
# installation of cmake/install.cmake under /usr, with the package's copyright
# and changelog, dependencies found by dpkg-shlibdeps (runtime libraries only)
# and the ldconfig trigger. scripts/package.sh builds and checks both.

# imo_install_gzipped(FILE DIR): installs FILE compressed as DIR/<name>.gz, as
# Debian wants changelogs and manual pages: the best compression, no name or
# time stamp (gzip -9n, when configuring). Left out where gzip is missing.
find_program(IMO_GZIP gzip)
function(imo_install_gzipped file dir)
  if(NOT IMO_GZIP)
    return()
  endif()
  get_filename_component(name ${file} NAME)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pkg/gz)
  execute_process(COMMAND ${IMO_GZIP} -9nc ${file} OUTPUT_FILE ${CMAKE_BINARY_DIR}/pkg/gz/${name}.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  install(FILES ${CMAKE_BINARY_DIR}/pkg/gz/${name}.gz DESTINATION ${dir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# Copyright and changelog of the package, installed with everything else.
set(imo_deb_dir ${CMAKE_SOURCE_DIR}/cmake/debian)
imo_install_gzipped(${imo_deb_dir}/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${imo_deb_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian's name for the target processor.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(imo_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(imo_deb_arch amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE imo_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imokrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Imokrova Maintainers <maintainers@imokrova.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS driver for Krova ZEVA host-based laser printers")
set(CPACK_PACKAGE_DESCRIPTION
    "The imokrova output module turns rendered page bands into the byte stream
of Krova ZEVA host-based printers: PJL job and page commands around JBIG page
data.
This package holds the module (libimokrova) and its imaging engine
(libimxengine: JBIG, halftoning, colour management), the CUPS raster filter
rastertokrova with its PPD and INI file, the halftone screens and grey
profiles, the stream inspector krova-inspect, and the C headers with the
pkg-config file imokrova.pc for host drivers linking the module.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Installed through DESTDIR, so that the INI file and imokrova.pc name the
# package's prefix and not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${imo_deb_arch})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${imo_deb_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/pkg)
include(CPack)
