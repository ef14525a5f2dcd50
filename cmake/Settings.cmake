# Deployment settings. Each is a cache variable so a build can point the
# plugin at another installation without touching the code.
set(OXTEL_DEFAULT_PLUGIN_REPO_URL "https://plugins.cirrova.example.com"
  CACHE STRING "Address of the default plugin repository written into a new host configuration")
set(OXTEL_DEFAULT_CLI_INFO_ENDPOINT "https://clis.cirrova.example.com/info"
  CACHE STRING "Version-information endpoint answered when the host configuration names none")
set(OXTEL_UAA_CLIENT_ID "cf" CACHE STRING "OAuth client identifier used to refresh access tokens")
set(OXTEL_UAA_CLIENT_SECRET "" CACHE STRING "OAuth client secret used to refresh access tokens")
set(OXTEL_CONTROL_PROXY_LABEL "api"
  CACHE STRING "Host label of the Cloud Foundry API inside the host's API endpoint")
set(OXTEL_SDKGEN_LABEL "sdkgen"
  CACHE STRING "Host label of the SDK generator service that replaces the API label")

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${PROJECT_BINARY_DIR}/generated/settings.h @ONLY)
