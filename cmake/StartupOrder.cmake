# Start-up layout of the executable. The host starts the plugin for every
# command, and most runs (metadata, help, usage errors) do little work, so
# their cost is mostly the kernel mapping pages of the executable. Three link
# steps keep that small:
# - the code and constants those runs touch, listed in startup-order.txt
#   (scripts/startup_order.py writes it), go to the front of .text and
#   .rodata, so they fill a few contiguous pages instead of being scattered
#   over the whole image; every function and constant sits in its own input
#   section for this;
# - relative relocations are packed (DT_RELR), so the loader reads a few
#   hundred bytes of them instead of over a hundred kilobytes;
# - sections nothing refers to are dropped.
# A stale list costs only speed: names that no longer exist match nothing.
include(CheckLinkerFlag)

# The layout is made for ELF executables; a Windows one keeps its own.
if(WIN32)
  set(OXTEL_STARTUP_ORDER_DEFAULT OFF)
else()
  set(OXTEL_STARTUP_ORDER_DEFAULT ${OXTEL_STATIC_LIBS})
endif()
option(OXTEL_STARTUP_ORDER "Lay out the executable for a short start-up (GNU ld)"
  ${OXTEL_STARTUP_ORDER_DEFAULT})
if(NOT OXTEL_STARTUP_ORDER)
  return()
endif()

set(OXTEL_STARTUP_LIST ${PROJECT_SOURCE_DIR}/cmake/startup-order.txt)
set(OXTEL_STARTUP_SCRIPT ${PROJECT_BINARY_DIR}/startup-order.ld)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OXTEL_STARTUP_LIST})

# The list holds lines "text STATEMENT" and "rodata STATEMENT"; '#' starts a
# comment line.
file(STRINGS ${OXTEL_STARTUP_LIST} lines REGEX "^(text|rodata) ")
set(text "")
set(rodata "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([a-z]+) (.*)$" _ "${line}")
  string(APPEND ${CMAKE_MATCH_1} "    ${CMAKE_MATCH_2}\n")
endforeach()
file(WRITE ${OXTEL_STARTUP_SCRIPT}.new
  "/* Made from cmake/startup-order.txt by cmake/StartupOrder.cmake. */\n"
  "SECTIONS\n{\n  .text.startup_path :\n  {\n${text}  }\n}\nINSERT BEFORE .text;\n"
  "SECTIONS\n{\n  .rodata.startup_path :\n  {\n${rodata}"
  # Merged numeric constants: a few kilobytes in all. Each object's copy of a
  # constant it shares with others may be the one kept, so all go together.
  "    *(.rodata.cst4 .rodata.cst8 .rodata.cst16 .rodata.cst32)\n  }\n}\nINSERT AFTER .rodata;\n")
file(COPY_FILE ${OXTEL_STARTUP_SCRIPT}.new ${OXTEL_STARTUP_SCRIPT} ONLY_IF_DIFFERENT)
file(REMOVE ${OXTEL_STARTUP_SCRIPT}.new)

check_linker_flag(CXX "LINKER:-T,${OXTEL_STARTUP_SCRIPT}" OXTEL_LINKER_TAKES_STARTUP_ORDER)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" OXTEL_LINKER_PACKS_RELOCATIONS)
if(NOT OXTEL_LINKER_TAKES_STARTUP_ORDER)
  message(STATUS "The linker does not take the start-up order; the executable keeps its default layout")
  return()
endif()

target_compile_options(oxtel PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(oxtel-sdk-gen PRIVATE -ffunction-sections -fdata-sections)
target_link_options(oxtel-sdk-gen PRIVATE
  LINKER:-T,${OXTEL_STARTUP_SCRIPT}
  LINKER:--gc-sections
  # The map is what scripts/startup_order.py reads to name the sections.
  LINKER:-Map,$<TARGET_FILE:oxtel-sdk-gen>.map)
if(OXTEL_LINKER_PACKS_RELOCATIONS)
  target_link_options(oxtel-sdk-gen PRIVATE LINKER:-z,pack-relative-relocs)
endif()
set_property(TARGET oxtel-sdk-gen APPEND PROPERTY LINK_DEPENDS ${OXTEL_STARTUP_SCRIPT})
