# The CSS scanner and grammar, generated at build time into
# ${ZEN_GENERATED_DIR}/CssParse (included from RazIzazuza/CMakeLists.txt,
# which shares its scope).
set(ZEN_CSSPARSE_GENERATED_DIR ${ZEN_GENERATED_DIR}/CssParse)
file(MAKE_DIRECTORY ${ZEN_CSSPARSE_GENERATED_DIR})

FLEX_TARGET(CssScanner
  ${CMAKE_CURRENT_LIST_DIR}/CssScanner.l
  ${ZEN_CSSPARSE_GENERATED_DIR}/CssScanner.cpp)
BISON_TARGET(CssParser
  ${CMAKE_CURRENT_LIST_DIR}/CssParser.yy
  ${ZEN_CSSPARSE_GENERATED_DIR}/CssParser.cpp
  DEFINES_FILE ${ZEN_CSSPARSE_GENERATED_DIR}/CssParser.hh
  COMPILE_FLAGS "-Wall -Werror")

list(APPEND ENGINE_GENERATED_SOURCES ${FLEX_CssScanner_OUTPUTS} ${BISON_CssParser_OUTPUTS})
