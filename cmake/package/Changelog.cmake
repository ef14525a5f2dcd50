# Compresses the package's changelog as Debian installs it (gzip -9n), after
# checking that its newest entry is for the version being built.
#   cmake -DSOURCE=... -DOUTPUT=... -DPROJECT_VERSION=... -P Changelog.cmake
file(STRINGS ${SOURCE} heading LIMIT_COUNT 1)
if(NOT heading MATCHES "^oxtel-sdk-gen \\(([^)]+)\\) ")
  message(FATAL_ERROR "${SOURCE}: the first line is not an entry heading: ${heading}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${SOURCE}: the newest entry is for ${CMAKE_MATCH_1}, the project is "
    "version ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
execute_process(COMMAND gzip -9 -n -c ${SOURCE} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${SOURCE}")
endif()
