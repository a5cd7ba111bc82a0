# The link extractor's scanner and grammar, generated at build time into
# ${ZEN_GENERATED_DIR}/Crawl (included here from RazIzazuza/CMakeLists.txt,
# which shares its scope).
set(ZEN_CRAWL_GENERATED_DIR ${ZEN_GENERATED_DIR}/Crawl)
file(MAKE_DIRECTORY ${ZEN_CRAWL_GENERATED_DIR})

FLEX_TARGET(HtmlScanner
  ${CMAKE_CURRENT_LIST_DIR}/HtmlScanner.l
  ${ZEN_CRAWL_GENERATED_DIR}/HtmlScanner.cpp)
BISON_TARGET(HtmlParser
  ${CMAKE_CURRENT_LIST_DIR}/HtmlParser.yy
  ${ZEN_CRAWL_GENERATED_DIR}/HtmlParser.cpp
  DEFINES_FILE ${ZEN_CRAWL_GENERATED_DIR}/HtmlParser.hh
  COMPILE_FLAGS "-Wall -Werror")

list(APPEND ENGINE_GENERATED_SOURCES ${FLEX_HtmlScanner_OUTPUTS} ${BISON_HtmlParser_OUTPUTS})

