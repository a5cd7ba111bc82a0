# The script scanner and grammar, generated at build time into
# ${ZEN_GENERATED_DIR}/Check (included from RazIzazuza/CMakeLists.txt, which
# shares its scope).
set(ZEN_CHECK_GENERATED_DIR ${ZEN_GENERATED_DIR}/Check)
file(MAKE_DIRECTORY ${ZEN_CHECK_GENERATED_DIR})

FLEX_TARGET(JScriptScanner
  ${CMAKE_CURRENT_LIST_DIR}/JScriptScanner.l
  ${ZEN_CHECK_GENERATED_DIR}/JScriptScanner.cpp)
BISON_TARGET(JScriptParser
  ${CMAKE_CURRENT_LIST_DIR}/JScriptParser.yy
  ${ZEN_CHECK_GENERATED_DIR}/JScriptParser.cpp
  DEFINES_FILE ${ZEN_CHECK_GENERATED_DIR}/JScriptParser.hh
  COMPILE_FLAGS "-Wall -Werror")

list(APPEND ENGINE_GENERATED_SOURCES ${FLEX_JScriptScanner_OUTPUTS} ${BISON_JScriptParser_OUTPUTS})
