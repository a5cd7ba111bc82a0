# robots.txt front end: a flex scanner and a bison parser, generated at build
# time into ${ZEN_GENERATED_DIR}/Fetch (included as "Fetch/RobotsParser.hh").
# The grammar uses its own location type, so no location.hh is written and
# nothing it declares in namespace yy can meet another grammar's.
set(ZEN_ROBOTS_GENERATED_DIR ${ZEN_GENERATED_DIR}/Fetch)
file(MAKE_DIRECTORY ${ZEN_ROBOTS_GENERATED_DIR})

BISON_TARGET(RobotsParser
  ${CMAKE_CURRENT_LIST_DIR}/RobotsParser.yy
  ${ZEN_ROBOTS_GENERATED_DIR}/RobotsParser.cpp
  DEFINES_FILE ${ZEN_ROBOTS_GENERATED_DIR}/RobotsParser.hh
  COMPILE_FLAGS "-Wall")
FLEX_TARGET(RobotsScanner
  ${CMAKE_CURRENT_LIST_DIR}/RobotsScanner.l
  ${ZEN_ROBOTS_GENERATED_DIR}/RobotsScanner.cpp)

# Generated code is not ours to tidy: its warnings are silenced, nothing else's.
set_source_files_properties(
  ${BISON_RobotsParser_OUTPUT_SOURCE}
  ${FLEX_RobotsScanner_OUTPUTS}
  PROPERTIES COMPILE_OPTIONS "-w")

list(APPEND ENGINE_GENERATED_SOURCES
  ${BISON_RobotsParser_OUTPUTS}
  ${FLEX_RobotsScanner_OUTPUTS})
