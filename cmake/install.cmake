# Installation layout. Every destination is relative to the installation
# prefix, so that one prefix moves all of it: `cmake --install build --prefix X`
# puts the libraries, the filter and its INI file, the PPD, the resources, the
# inspector, the headers and imokrova.pc under X, the filter finds the libraries
# through a RUNPATH relative to itself, and the INI and imokrova.pc name X.
#
#   CMAKE_INSTALL_PREFIX      /usr unless given (CUPS looks for filters there)
#   IMO_CUPS_FILTER_DIR       CUPS's filter directory: cups-config --serverbin, /filter
#   IMO_CUPS_MODEL_DIR        CUPS's PPD directory: cups-config --datadir, /model
#   IMO_INSTALL_RESOURCE_DIR  halftone screens and grey profiles: share/imokrova/resources
#
# CUPS's directories are taken relative to /usr, where CUPS itself is installed,
# and placed under the prefix. Any of the three given as an absolute path stays
# where it is whatever the prefix (then the RUNPATH and the INI file follow the
# prefix given when configuring). The IMO_..._FULL_... forms are the absolute
# paths for the configured prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
# Debian's multiarch library directory (lib/aarch64-linux-gnu) in a cross build
# too; GNUInstallDirs picks it in native builds only.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version
   AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

# A directory that cups-config answered, relative to /usr when it lies there.
function(imo_cups_relative out path)
  string(REGEX REPLACE "^/usr/" "" rel "${path}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

find_program(CUPS_CONFIG cups-config)
set(imo_cups_serverbin /usr/lib/cups)
set(imo_cups_datadir /usr/share/cups)
if(CUPS_CONFIG)
  execute_process(COMMAND ${CUPS_CONFIG} --serverbin OUTPUT_VARIABLE imo_cups_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CUPS_CONFIG} --datadir OUTPUT_VARIABLE imo_cups_datadir OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
imo_cups_relative(imo_cups_serverbin "${imo_cups_serverbin}")
imo_cups_relative(imo_cups_datadir "${imo_cups_datadir}")
set(IMO_CUPS_FILTER_DIR ${imo_cups_serverbin}/filter CACHE STRING
    "CUPS filter directory (relative to the installation prefix unless absolute)")
set(IMO_CUPS_MODEL_DIR ${imo_cups_datadir}/model CACHE STRING
    "CUPS model (PPD) directory (relative to the installation prefix unless absolute)")
set(IMO_INSTALL_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/imokrova/resources CACHE STRING
    "Installed resources: halftone screens, grey profiles (relative to the installation prefix unless absolute)")

foreach(d CUPS_FILTER_DIR CUPS_MODEL_DIR INSTALL_RESOURCE_DIR)
  string(REPLACE "CUPS_" "CUPS_FULL_" full ${d})
  string(REPLACE "INSTALL_" "INSTALL_FULL_" full ${full})
  cmake_path(ABSOLUTE_PATH IMO_${d} BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE OUTPUT_VARIABLE IMO_${full})
endforeach()

# RUNPATH of a program installed in DIR (relative to the prefix or absolute)
# that links our libraries: the library directory as seen from the program.
function(imo_install_runpath target dir)
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE OUTPUT_VARIABLE full)
  file(RELATIVE_PATH rel ${full} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
endfunction()

# imo_install_configured(TEMPLATE DIR NAME [PATHS var=path...] [VALUES var=value...])
# writes TEMPLATE as DIR/NAME when installing, with @var@ replaced. A PATHS
# entry is made absolute against the prefix of that installation (so the file
# names the prefix given to `cmake --install`), a VALUES entry is taken as it is;
# @IMO_INSTALL_PREFIX@ is that prefix.
function(imo_install_configured template dir name)
  cmake_parse_arguments(A "" "" "PATHS;VALUES" ${ARGN})
  set(code "")
  foreach(p IN LISTS A_PATHS)
    string(FIND "${p}" "=" eq)
    string(SUBSTRING "${p}" 0 ${eq} k)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${p}" ${eq} -1 v)
    string(APPEND code "set(${k} [==[${v}]==])\n"
                       "cmake_path(ABSOLUTE_PATH ${k} BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)\n")
  endforeach()
  foreach(p IN LISTS A_VALUES)
    string(FIND "${p}" "=" eq)
    string(SUBSTRING "${p}" 0 ${eq} k)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${p}" ${eq} -1 v)
    string(APPEND code "set(${k} [==[${v}]==])\n")
  endforeach()
  string(APPEND code "
set(IMO_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(imo_dir [==[${dir}]==])
cmake_path(ABSOLUTE_PATH imo_dir BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
set(imo_file \"\$ENV{DESTDIR}\${imo_dir}/${name}\")
message(STATUS \"Installing: \${imo_file}\")
configure_file([==[${template}]==] \"\${imo_file}\" @ONLY)
file(CHMOD \"\${imo_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${imo_file}\")
")
  install(CODE "${code}")
endfunction()

# Public headers and the pkg-config file of the module (with our engine, which
# a host hands to the module).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imokrova
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES_MATCHING PATTERN "*.h")
foreach(d LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${d}}")
    set(imo_pc_${d} "${CMAKE_INSTALL_${d}}")
  else()
    set(imo_pc_${d} "\${prefix}/${CMAKE_INSTALL_${d}}")
  endif()
endforeach()
imo_install_configured(${CMAKE_SOURCE_DIR}/cmake/imokrova.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig imokrova.pc
                       VALUES "IMO_PC_LIBDIR=${imo_pc_LIBDIR}" "IMO_PC_INCLUDEDIR=${imo_pc_INCLUDEDIR}/imokrova"
                              "IMO_PC_VERSION=${PROJECT_VERSION}")
