# Writes the build's provenance into OUTPUT (a C++ source), run at every build:
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DTARGET=... -DSHELL_VERSION=... -P build_info.cmake
# Without git (a source archive) the values keep their length: "0000000" and "1970-01-01".
set(BUILD_ID "0000000")
set(COMMIT_DATE "1970-01-01")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r1)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r2)
  if(r1 EQUAL 0 AND id MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    set(BUILD_ID "${id}")
  endif()
  if(r2 EQUAL 0 AND date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    set(COMMIT_DATE "${date}")
  endif()
endif()
set(text "// Generated at build time by cmake/build_info.cmake. Do not edit.
#include \"app/app_info.hpp\"

namespace zembra {
const BuildInfo kBuildInfo{\"${BUILD_ID}\", \"${COMMIT_DATE}\", \"${TARGET}\", \"${SHELL_VERSION}\"};
}  // namespace zembra
")
# Rewriting an unchanged file would rebuild the library every time.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
