# Turns the manual page's source into the page: fills in the version and the
# build's settings, then compresses it as manual pages are installed.
#   cmake -DSOURCE=... -DOUTPUT=... -DPROJECT_VERSION=... -DOXTEL_SDKGEN_LABEL=...
#         -DOXTEL_CONTROL_PROXY_LABEL=... -P ManPage.cmake
configure_file(${SOURCE} ${OUTPUT} @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
