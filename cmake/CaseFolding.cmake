# Generates the Unicode case folding tables from the Unicode Character
# Database's CaseFolding.txt (Debian's unicode-data package) at build time,
# so the program carries compact sorted tables and loads nothing to fold.

set(OXTEL_CASE_FOLDING_FILE "/usr/share/unicode/CaseFolding.txt"
  CACHE FILEPATH "CaseFolding.txt of the Unicode Character Database")
if(NOT EXISTS ${OXTEL_CASE_FOLDING_FILE})
  message(FATAL_ERROR "${OXTEL_CASE_FOLDING_FILE} is missing: install unicode-data (./dev setup)")
endif()

add_executable(oxtel_case_folding_table ${PROJECT_SOURCE_DIR}/tools/case_folding_table.cpp)
target_link_libraries(oxtel_case_folding_table PRIVATE oxtel_warnings)

set(OXTEL_CASE_FOLDING_SOURCE ${PROJECT_BINARY_DIR}/generated/case_folding_table.cpp)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${OXTEL_CASE_FOLDING_SOURCE}
  COMMAND oxtel_case_folding_table ${OXTEL_CASE_FOLDING_SOURCE} ${OXTEL_CASE_FOLDING_FILE}
  DEPENDS oxtel_case_folding_table ${OXTEL_CASE_FOLDING_FILE}
  COMMENT "Generating the Unicode case folding tables"
  VERBATIM)
target_sources(oxtel PRIVATE ${OXTEL_CASE_FOLDING_SOURCE})
