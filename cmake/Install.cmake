# What `cmake --install` puts under the prefix: the plugin executable,
# stripped (its debug information optionally kept apart), its manual page,
# and the files a Debian package carries beside them (copyright, changelog,
# lintian overrides). CPack turns the same set into a Debian package.
include(GNUInstallDirs)

option(OXTEL_INSTALL_DEBUG_INFO
  "Install the executable's debug information as a separate file under lib/debug" OFF)

# The manual page, made at build time from its one source.
set(OXTEL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/oxtel-sdk-gen.1.in)
set(OXTEL_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/oxtel-sdk-gen.1)
add_custom_command(OUTPUT ${OXTEL_MAN_PAGE} ${OXTEL_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${OXTEL_MAN_SOURCE} -DOUTPUT=${OXTEL_MAN_PAGE}
    -DPROJECT_VERSION=${PROJECT_VERSION} -DOXTEL_SDKGEN_LABEL=${OXTEL_SDKGEN_LABEL}
    -DOXTEL_CONTROL_PROXY_LABEL=${OXTEL_CONTROL_PROXY_LABEL}
    -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
  DEPENDS ${OXTEL_MAN_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
  COMMENT "Making the manual page oxtel-sdk-gen.1")
add_custom_target(oxtel_man_page ALL DEPENDS ${OXTEL_MAN_PAGE} ${OXTEL_MAN_PAGE}.gz)

# The changelog, compressed as Debian installs it; its newest entry must be
# for PROJECT_VERSION.
set(OXTEL_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/cmake/package)
set(OXTEL_CHANGELOG ${PROJECT_BINARY_DIR}/package-files/changelog.gz)
add_custom_command(OUTPUT ${OXTEL_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${OXTEL_PACKAGE_DIR}/changelog -DOUTPUT=${OXTEL_CHANGELOG}
    -DPROJECT_VERSION=${PROJECT_VERSION} -P ${OXTEL_PACKAGE_DIR}/Changelog.cmake
  DEPENDS ${OXTEL_PACKAGE_DIR}/changelog ${OXTEL_PACKAGE_DIR}/Changelog.cmake
  COMMENT "Compressing the changelog")
add_custom_target(oxtel_changelog ALL DEPENDS ${OXTEL_CHANGELOG})
# Everything the rules below install: `./dev package` builds only this.
add_custom_target(oxtel_installed DEPENDS oxtel-sdk-gen oxtel_man_page oxtel_changelog)

install(TARGETS oxtel-sdk-gen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${OXTEL_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${OXTEL_PACKAGE_DIR}/copyright ${OXTEL_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${OXTEL_PACKAGE_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME oxtel-sdk-gen)

# Strip the installed copy; with OXTEL_INSTALL_DEBUG_INFO keep its debug
# information in lib/debug/<path of the executable>.debug, linked by name.
find_program(OXTEL_OBJCOPY NAMES objcopy REQUIRED)
find_program(OXTEL_STRIP NAMES strip REQUIRED)
set(OXTEL_INSTALLED_BINARY
  "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/oxtel-sdk-gen")
if(OXTEL_INSTALL_DEBUG_INFO)
  set(OXTEL_DEBUG_FILE "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/oxtel-sdk-gen.debug")
  install(CODE "
    get_filename_component(debug_dir \"${OXTEL_DEBUG_FILE}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${debug_dir}\")
    execute_process(COMMAND ${OXTEL_OBJCOPY} --only-keep-debug \"${OXTEL_INSTALLED_BINARY}\" \"${OXTEL_DEBUG_FILE}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${OXTEL_STRIP} --strip-unneeded \"${OXTEL_INSTALLED_BINARY}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${OXTEL_OBJCOPY} \"--add-gnu-debuglink=${OXTEL_DEBUG_FILE}\" \"${OXTEL_INSTALLED_BINARY}\" COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS \"Debug information: ${OXTEL_DEBUG_FILE}\")")
else()
  install(CODE "
    execute_process(COMMAND ${OXTEL_STRIP} --strip-unneeded \"${OXTEL_INSTALLED_BINARY}\" COMMAND_ERROR_IS_FATAL ANY)")
endif()

# The Debian package: the same files under /usr, with dependencies on the
# runtime libraries the executable links, as dpkg-shlibdeps finds them, and
# on those it opens by soname when first needed (libcurl.so.4, libzip.so.4,
# and libcrypto.so.3 of libssl3).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxtel-sdk-gen)
set(CPACK_PACKAGE_VENDOR "oxtel-sdk-gen maintainers")
set(CPACK_PACKAGE_CONTACT "oxtel-sdk-gen maintainers <maintainers@oxtel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cirrova plugin: SDKs from OpenAPI documents, validation, apps of a space")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Adds the sdk commands generate, validate and list to the cirrova\ncommand-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libzip4, libssl3")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
