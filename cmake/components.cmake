# The module is assembled from components: one static archive per subsystem
# piece (position independent, hidden visibility), all linked whole into
# lib/libimokrova.so. Tests link the archives they need, so one piece can be
# tested without the rest.
#
# Every component lists its sources and the private headers it owns. A source
# may include the public headers (include/), the headers of its own component
# and those of the components it depends on (DEPS, transitively), nothing else:
# the include path of a component holds only the directories of those headers,
# and the build's first step, layer_check (cmake/layerCheck.cmake), refuses a
# source or private header that includes a private header of a component it
# does not build on (which the include path alone cannot stop within one
# directory). A source or header below the module's directories that no
# component lists stops the configuration, so a new or renamed file cannot
# drop out of the build unseen.

set(IMO_PUBLIC_INCLUDE ${CMAKE_SOURCE_DIR}/include)

# imo_require_listed(DIR dir FILES name... PATTERNS pattern... WHERE where)
# The build's own directories outside the components (the engine, test and
# benchmark directories) list their files by name too. This stops the
# configuration on a file in DIR (relative to the source root) that matches one
# of PATTERNS but is not among FILES (names relative to DIR), and on a name in
# FILES that does not exist; WHERE says which list to mend.
function(imo_require_listed)
  cmake_parse_arguments(L "" "DIR;WHERE" "FILES;PATTERNS" ${ARGN})
  set(base ${CMAKE_SOURCE_DIR}/${L_DIR})
  set(globs)
  foreach(p IN LISTS L_PATTERNS)
    list(APPEND globs ${base}/${p})
  endforeach()
  file(GLOB present CONFIGURE_DEPENDS RELATIVE ${base} ${globs})
  foreach(f IN LISTS present)
    if(NOT f IN_LIST L_FILES)
      message(FATAL_ERROR "${L_DIR}/${f} is in no list: add it to ${L_WHERE}")
    endif()
  endforeach()
  foreach(f IN LISTS L_FILES)
    if(NOT EXISTS ${base}/${f})
      message(FATAL_ERROR "${L_WHERE} lists ${L_DIR}/${f}, which does not exist")
    endif()
  endforeach()
endfunction()

set(IMO_MODULE_DIRS Imo/KrovaZEVA Imo/Shared Pal Pal/lnx Pal/tlsf InflateSkip)

# imo_component(NAME SOURCES file... [HEADERS file...] [DEPS target...])
# Paths are relative to the source root. DEPS may name components and other
# libraries; the components among them are the layers NAME builds on.
function(imo_component name)
  cmake_parse_arguments(C "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  set(srcs)
  foreach(f IN LISTS C_SOURCES C_HEADERS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  add_library(${name} STATIC ${srcs})
  # The headers this component and those below it own, and their directories.
  set(owned ${C_HEADERS})
  foreach(d IN LISTS C_DEPS)
    if(TARGET ${d})
      get_target_property(below ${d} IMO_OWNED_HEADERS)
      if(below)
        list(APPEND owned ${below})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES owned)
  set(dirs)
  foreach(h IN LISTS owned)
    get_filename_component(d ${CMAKE_SOURCE_DIR}/${h} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  target_include_directories(${name} PUBLIC ${IMO_PUBLIC_INCLUDE} PRIVATE ${dirs})
  set_target_properties(${name} PROPERTIES IMO_OWNED_HEADERS "${owned}")
  if(C_DEPS)
    target_link_libraries(${name} PUBLIC ${C_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY IMO_COMPONENTS ${name})
  set_property(GLOBAL APPEND PROPERTY IMO_LISTED_FILES ${C_SOURCES} ${C_HEADERS})
  # One line per source and private header for the layer check: file|allowed
  # private headers (a header of the component may include what its sources may).
  foreach(f IN LISTS C_SOURCES C_HEADERS)
    string(REPLACE ";" "," allowed "${owned}")
    set_property(GLOBAL APPEND PROPERTY IMO_LAYER_LINES "${f}|${allowed}")
  endforeach()
endfunction()

# Platform layer.
imo_component(imo_palcore
              SOURCES Pal/palMemOps.cpp Pal/lnx/pilMemory.cpp Pal/lnx/pilThread.cpp Pal/lnx/pilFile.cpp
              HEADERS Pal/lnx/pilFileInternal.h Pal/lnx/pilMemoryInternal.h Pal/lnx/pilThreadInternal.h
              DEPS Threads::Threads)
imo_component(imo_tlsf SOURCES Pal/tlsf/tlsf.cpp)
imo_component(imo_palsvc
              SOURCES Pal/palLog.cpp Pal/palBase64.cpp Pal/palTime.cpp Pal/lnx/pilCpu.cpp Pal/lnx/pilDynLib.cpp
                      Pal/lnx/pilInit.cpp Pal/lnx/pilString.cpp Pal/lnx/pilTime.cpp Pal/lnx/pilUtil.cpp
              DEPS imo_palcore ${CMAKE_DL_LIBS})
imo_component(imo_palrsc
              SOURCES Pal/palIni.cpp Pal/palResource.cpp
              HEADERS Pal/palFileImage.h Pal/palResourcePath.h
              DEPS imo_palcore)

# Engine table shim: the exported Imx... jump functions and the assertion stop.
imo_component(imo_shim SOURCES Imo/KrovaZEVA/imxShim.cpp HEADERS Imo/KrovaZEVA/imxShim.h)

# Pixel formats and raster utilities (everything imoUtil* except the TIFF dump).
imo_component(imo_util
              SOURCES Imo/Shared/imoUtilFormat.cpp Imo/Shared/imoUtilImage.cpp Imo/Shared/imoUtilInterleave.cpp
                      Imo/Shared/imoUtilMap.cpp Imo/Shared/imoUtilScan.cpp
              HEADERS Imo/Shared/imoUtilTables.h
              DEPS imo_shim imo_palcore)

# Output buffer and stream device.
imo_component(imo_stream
              SOURCES Imo/Shared/imoBuffer.cpp Imo/KrovaZEVA/imoDevKV.cpp
              HEADERS Imo/Shared/imoBufferQueue.h Imo/KrovaZEVA/imoDevKVChunk.h
              DEPS imo_shim imo_palcore ZLIB::ZLIB)

# Configuration readers (INI, PPD through libcups, OEM data).
imo_component(imo_config
              SOURCES Imo/Shared/imoConfig.cpp Imo/Shared/imoConfigIni.cpp Imo/Shared/imoConfigOem.cpp
                      Imo/Shared/imoConfigPpd.cpp
              HEADERS Imo/Shared/imoConfigInt.h
              DEPS imo_util imo_shim imo_palcore imo_palrsc ${CUPS_LIBRARY})
target_include_directories(imo_config PRIVATE ${CUPS_INCLUDE_DIR})

# Colour-management context.
imo_component(imo_cmm SOURCES Imo/Shared/imoCmm.cpp DEPS imo_shim imo_palcore)

# Debug TIFF dump.
imo_component(imo_tiff
              SOURCES Imo/Shared/imoUtilTiff.cpp Imo/Shared/imoUtilTiffBand.cpp
              HEADERS Imo/Shared/imoUtilTiffInt.h
              DEPS imo_util imo_shim imo_palcore imo_palrsc TIFF::TIFF)

# Module state and lifecycle.
imo_component(imo_krova
              SOURCES Imo/KrovaZEVA/imoKrova.cpp
              HEADERS Imo/KrovaZEVA/imoState.h
              DEPS imo_stream imo_config imo_cmm imo_util imo_tiff imo_shim imo_palcore)

# Inflate skip.
imo_component(imo_inflate
              SOURCES InflateSkip/inflateSkip.cpp InflateSkip/inflateSkipAdler.cpp InflateSkip/inflateSkipFast.cpp
              HEADERS InflateSkip/inflateSkipState.h InflateSkip/inflateSkipTables.h
              DEPS imo_palcore ZLIB::ZLIB)

# Nothing below the module's directories may be left out of the lists above.
get_property(listed GLOBAL PROPERTY IMO_LISTED_FILES)
foreach(d IN LISTS IMO_MODULE_DIRS)
  file(GLOB present CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${d}/*.cpp
       ${CMAKE_SOURCE_DIR}/${d}/*.h)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST listed)
      message(FATAL_ERROR "${f} belongs to no component: list it in cmake/components.cmake")
    endif()
  endforeach()
endforeach()
foreach(f IN LISTS listed)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
    message(FATAL_ERROR "cmake/components.cmake lists ${f}, which does not exist")
  endif()
endforeach()

# The layer check, run before anything is compiled.
get_property(layer_lines GLOBAL PROPERTY IMO_LAYER_LINES)
set(layer_table ${CMAKE_BINARY_DIR}/layers.txt)
string(REPLACE ";" "\n" layer_text "${layer_lines}")
file(WRITE ${layer_table} "${layer_text}\n")
set(layer_srcs)
foreach(line IN LISTS layer_lines)
  string(REGEX REPLACE "\\|.*" "" f "${line}")
  list(APPEND layer_srcs ${CMAKE_SOURCE_DIR}/${f})
endforeach()
set(layer_stamp ${CMAKE_BINARY_DIR}/layer_check.stamp)
add_custom_command(OUTPUT ${layer_stamp}
                   COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DTABLE=${layer_table}
                           -DSTAMP=${layer_stamp} -P ${CMAKE_SOURCE_DIR}/cmake/layerCheck.cmake
                   DEPENDS ${layer_srcs} ${layer_table} ${CMAKE_SOURCE_DIR}/cmake/layerCheck.cmake
                   COMMENT "Checking the module's layers" VERBATIM)
add_custom_target(layer_check ALL DEPENDS ${layer_stamp})
get_property(IMO_ALL_COMPONENTS GLOBAL PROPERTY IMO_COMPONENTS)
foreach(c IN LISTS IMO_ALL_COMPONENTS)
  add_dependencies(${c} layer_check)
endforeach()

# The module: every component linked whole. It compiles nothing of its own; the
# public entry-point header stands in its source list, which CMake wants filled.
add_library(imokrova SHARED ${IMO_PUBLIC_INCLUDE}/imoKrova.h)
set_target_properties(imokrova PROPERTIES LINKER_LANGUAGE CXX)
set(IMO_WHOLE)
foreach(c IN LISTS IMO_ALL_COMPONENTS)
  list(APPEND IMO_WHOLE $<TARGET_FILE:${c}>)
endforeach()
add_dependencies(imokrova ${IMO_ALL_COMPONENTS})
target_link_libraries(imokrova PRIVATE -Wl,--whole-archive ${IMO_WHOLE} -Wl,--no-whole-archive
                      ZLIB::ZLIB TIFF::TIFF PkgConfig::LCMS2 ${CUPS_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
set_property(TARGET imokrova APPEND PROPERTY LINK_DEPENDS ${IMO_WHOLE})
target_link_options(imokrova PRIVATE -Wl,--no-undefined -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/imokrova.map)
set_property(TARGET imokrova APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/imokrova.map)
target_include_directories(imokrova INTERFACE ${IMO_PUBLIC_INCLUDE})
set_target_properties(imokrova PROPERTIES OUTPUT_NAME imokrova)

# Our imaging-engine layer, the filter, and the tools.
add_subdirectory(Imx)
add_subdirectory(tools)
add_subdirectory(filter)
