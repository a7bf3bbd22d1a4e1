# The module is assembled from components: one static archive per subsystem
# piece (position independent, hidden visibility), all linked whole into
# lib/libimokrova.so. Tests link the archives they need, so one piece can be
# tested without the rest. Sources are picked up by pattern within each piece.

set(IMO_PUBLIC_INCLUDE ${CMAKE_SOURCE_DIR}/include)

# imo_component(NAME PATTERNS glob... [EXCLUDE regex...] [DEPS target...])
function(imo_component name)
  cmake_parse_arguments(C "" "" "PATTERNS;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(p IN LISTS C_PATTERNS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${p})
    list(APPEND srcs ${found})
  endforeach()
  foreach(x IN LISTS C_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    file(WRITE ${stub} "// ${name}: nothing here yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${IMO_PUBLIC_INCLUDE}
                                     PRIVATE ${CMAKE_SOURCE_DIR}/Imo/KrovaZEVA ${CMAKE_SOURCE_DIR}/Imo/Shared
                                             ${CMAKE_SOURCE_DIR}/Pal ${CMAKE_SOURCE_DIR}/Pal/lnx)
  if(C_DEPS)
    target_link_libraries(${name} PUBLIC ${C_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY IMO_COMPONENTS ${name})
endfunction()

# Platform layer.
imo_component(imo_palcore PATTERNS Pal/palMemOps*.cpp Pal/lnx/pilMemory*.cpp Pal/lnx/pilThread*.cpp
              Pal/lnx/pilFile*.cpp
              DEPS Threads::Threads)
imo_component(imo_tlsf PATTERNS Pal/tlsf/*.cpp)
imo_component(imo_palsvc PATTERNS Pal/palLog*.cpp Pal/palBase64*.cpp Pal/palTime*.cpp Pal/lnx/pilCpu*.cpp
              Pal/lnx/pilDynLib*.cpp Pal/lnx/pilInit*.cpp Pal/lnx/pilString*.cpp Pal/lnx/pilTime*.cpp
              Pal/lnx/pilUtil*.cpp
              DEPS imo_palcore ${CMAKE_DL_LIBS})
imo_component(imo_palrsc PATTERNS Pal/palIni*.cpp Pal/palResource*.cpp DEPS imo_palcore)

# Engine table shim: the exported Imx... jump functions and the assertion stop.
imo_component(imo_shim PATTERNS Imo/KrovaZEVA/imxShim*.cpp)

# Pixel formats and raster utilities (everything imoUtil* except the TIFF dump).
imo_component(imo_util PATTERNS Imo/Shared/imoUtil*.cpp EXCLUDE "imoUtilTiff" DEPS imo_shim imo_palcore)

# Output buffer and stream device.
imo_component(imo_stream PATTERNS Imo/Shared/imoBuffer*.cpp Imo/KrovaZEVA/imoDevKV*.cpp
              DEPS imo_shim imo_palcore ZLIB::ZLIB)

# Configuration readers (INI, PPD through libcups, OEM data).
imo_component(imo_config PATTERNS Imo/Shared/imoConfig*.cpp DEPS imo_util imo_shim imo_palcore ${CUPS_LIBRARY})
target_include_directories(imo_config PRIVATE ${CUPS_INCLUDE_DIR})

# Colour-management context.
imo_component(imo_cmm PATTERNS Imo/Shared/imoCmm*.cpp DEPS imo_shim imo_palcore)

# Debug TIFF dump.
imo_component(imo_tiff PATTERNS Imo/Shared/imoUtilTiff*.cpp DEPS imo_util imo_shim imo_palcore imo_palrsc TIFF::TIFF)

# Module state and lifecycle.
imo_component(imo_krova PATTERNS Imo/KrovaZEVA/imoKrova*.cpp
              DEPS imo_stream imo_config imo_cmm imo_util imo_tiff imo_shim imo_palcore)

# Inflate skip.
imo_component(imo_inflate PATTERNS InflateSkip/*.cpp DEPS imo_palcore ZLIB::ZLIB)

# The module: every component linked whole.
get_property(IMO_ALL_COMPONENTS GLOBAL PROPERTY IMO_COMPONENTS)
file(WRITE ${CMAKE_BINARY_DIR}/stubs/imokrova_so.cpp "// libimokrova: assembled from its components\n")
add_library(imokrova SHARED ${CMAKE_BINARY_DIR}/stubs/imokrova_so.cpp)
set(IMO_WHOLE)
foreach(c IN LISTS IMO_ALL_COMPONENTS)
  list(APPEND IMO_WHOLE $<TARGET_FILE:${c}>)
endforeach()
add_dependencies(imokrova ${IMO_ALL_COMPONENTS})
target_link_libraries(imokrova PRIVATE -Wl,--whole-archive ${IMO_WHOLE} -Wl,--no-whole-archive
                      ZLIB::ZLIB TIFF::TIFF PkgConfig::LCMS2 ${CUPS_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
set_property(TARGET imokrova APPEND PROPERTY LINK_DEPENDS ${IMO_WHOLE})
target_link_options(imokrova PRIVATE -Wl,--no-undefined)
target_include_directories(imokrova INTERFACE ${IMO_PUBLIC_INCLUDE})
set_target_properties(imokrova PROPERTIES OUTPUT_NAME imokrova)

# Our imaging-engine layer, the filter, and the tools.
add_subdirectory(Imx)
add_subdirectory(tools)
add_subdirectory(filter)
