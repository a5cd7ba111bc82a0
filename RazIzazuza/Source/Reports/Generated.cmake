# The map template scanner, generated at build time into
# ${ZEN_GENERATED_DIR}/Reports (included from RazIzazuza/CMakeLists.txt, which
# shares its scope).
set(ZEN_REPORTS_GENERATED_DIR ${ZEN_GENERATED_DIR}/Reports)
file(MAKE_DIRECTORY ${ZEN_REPORTS_GENERATED_DIR})

FLEX_TARGET(TemplateScanner
  ${CMAKE_CURRENT_LIST_DIR}/TemplateScanner.l
  ${ZEN_REPORTS_GENERATED_DIR}/TemplateScanner.cpp)

list(APPEND ENGINE_GENERATED_SOURCES ${FLEX_TemplateScanner_OUTPUTS})
