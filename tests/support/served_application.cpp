/*
 * Sets up a fake TLS document server and registers Cloud Foundry answers that lead from the space
 * to the application and on to that server's address.
 */
#include "support/served_application.h"

namespace oxtel::testing {

ServedApplication::ServedApplication(FakeService& api, util::Environment& env)
    : certificates_(MakeTestCertificates(tls_dir_.path())),
      documents_(certificates_.cert_path, certificates_.key_path),
      host_(documents_.Url().substr(std::string("https://").size())) {
  documents_.Answer("GET", "/swagger.json", 200, R"({"openapi": "3.0.0"})");
  env.Set("SSL_CERT_FILE", certificates_.ca_path);
  api.Answer("GET", "/v2/spaces/space-1/apps", 200,
             R"({"total_results": 1, "resources": [{"metadata": {"guid": "g1"},)"
             R"( "entity": {"name": "orders", "state": "STARTED"}}]})");
  api.Answer("GET", "/v2/apps/g1/env", 200,
             R"({"environment_json": {"OPENAPI_SPEC": "/swagger.json"},)"
             R"( "application_env_json": {"VCAP_APPLICATION": {"application_uris": [")" +
                 host_ + R"("]}}})");
}

}  // namespace oxtel::testing
