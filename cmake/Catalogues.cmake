# Embeds the message catalogues into the library. A host tool compresses each
# catalogue into one gzip stream and decodes it into a table sorted by id, and
# writes both as constant data into a generated source, so the program reads
# nothing from disk and decodes nothing at run time to translate. Editing a
# catalogue regenerates the source.

add_executable(oxtel_embed_catalogues ${PROJECT_SOURCE_DIR}/tools/embed_catalogues.cpp)
target_link_libraries(oxtel_embed_catalogues PRIVATE oxtel_warnings ZLIB::ZLIB nlohmann_json::nlohmann_json)

set(OXTEL_CATALOGUE_LOCALES de_DE en_US es_ES fr_FR it_IT ja_JA ko_KR pt_BR zh_Hans zh_Hant)
set(OXTEL_CATALOGUE_FILES "")
foreach(locale IN LISTS OXTEL_CATALOGUE_LOCALES)
  list(APPEND OXTEL_CATALOGUE_FILES ${PROJECT_SOURCE_DIR}/src/plugin/i18n/resources/${locale}.all.json)
endforeach()

set(OXTEL_CATALOGUES_SOURCE ${PROJECT_BINARY_DIR}/generated/embedded_catalogues.cpp)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${OXTEL_CATALOGUES_SOURCE}
  COMMAND oxtel_embed_catalogues ${OXTEL_CATALOGUES_SOURCE} ${OXTEL_CATALOGUE_FILES}
  DEPENDS oxtel_embed_catalogues ${OXTEL_CATALOGUE_FILES}
  COMMENT "Embedding the message catalogues"
  VERBATIM)
target_sources(oxtel PRIVATE ${OXTEL_CATALOGUES_SOURCE})
