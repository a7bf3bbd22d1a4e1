# layerCheckTest.cmake (cmake -P): runs the build's layer check
# (cmake/layerCheck.cmake, SCRIPT) on a small tree of its own under WORK and
# fails when the check lets a layering mistake through or refuses a sound
# tree: a lower component's source or private header that includes a higher
# one's private header must stop it, public and system headers never do.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include ${WORK}/Imo/Shared ${WORK}/Imo/KrovaZEVA)
file(WRITE ${WORK}/include/pub.h "")
file(WRITE ${WORK}/Imo/KrovaZEVA/high.h "")
file(WRITE ${WORK}/Imo/KrovaZEVA/high.cpp "#include \"high.h\"\n#include \"low.h\"\n")
file(WRITE ${WORK}/Imo/Shared/low.h "#include \"pub.h\"\n")
file(WRITE ${WORK}/Imo/Shared/up.h "#include \"../KrovaZEVA/high.h\"\n")
file(WRITE ${WORK}/Imo/Shared/low.cpp "#include <vector>\n#include \"pub.h\"\n  #  include \"low.h\"\n")
file(WRITE ${WORK}/Imo/Shared/reach.cpp "#include \"low.h\"\n#include \"high.h\"\n")

# check(NAME PASS|FAIL LINE...): the check over a table of LINEs ("file|allowed,...").
function(check name want)
  string(REPLACE ";" "\n" table "${ARGN}")
  file(WRITE ${WORK}/${name}.txt "${table}\n")
  file(REMOVE ${WORK}/${name}.stamp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DTABLE=${WORK}/${name}.txt -DSTAMP=${WORK}/${name}.stamp
                          -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(want STREQUAL "PASS" AND (NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/${name}.stamp))
    message(FATAL_ERROR "${name}: the check refused a sound tree:\n${err}")
  endif()
  if(want STREQUAL "FAIL" AND (rc EQUAL 0 OR EXISTS ${WORK}/${name}.stamp))
    message(FATAL_ERROR "${name}: the check let a layering mistake through")
  endif()
  if(want STREQUAL "FAIL" AND NOT err MATCHES "a header of a component it does not build on")
    message(FATAL_ERROR "${name}: the check failed without saying why:\n${err}")
  endif()
  message(STATUS "${name}: ${want} as it should")
endfunction()

# The higher component builds on the lower one; public and system headers and
# any spacing of the directive are fine.
check(sound PASS "Imo/Shared/low.cpp|Imo/Shared/low.h"
      "Imo/KrovaZEVA/high.cpp|Imo/KrovaZEVA/high.h,Imo/Shared/low.h")
# A lower source reaching a higher private header, even in its own directory's
# include path.
check(source_reaches_up FAIL "Imo/Shared/reach.cpp|Imo/Shared/low.h")
# A lower private header reaching up, by a relative path.
check(header_reaches_up FAIL "Imo/Shared/up.h|Imo/Shared/low.h,Imo/Shared/up.h")
# A source of a component including a private header of a component it does not
# list: the lower one, not among its dependencies.
check(missing_dependency FAIL "Imo/KrovaZEVA/high.cpp|Imo/KrovaZEVA/high.h")
file(REMOVE_RECURSE ${WORK})

# The build's own table (BUILT) gives the components' private headers lines of
# their own, so that the check reads them as it reads the sources.
file(STRINGS ${BUILT} built REGEX "\\.h\\|")
if(NOT built)
  message(FATAL_ERROR "${BUILT} holds no private header: the headers go unchecked")
endif()
