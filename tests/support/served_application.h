// An application of the current space whose OpenAPI document is served over
// TLS: for flows that look a document up by application name.
#pragma once

#include <string>

#include "support/fake_services.h"
#include "support/http_tls.h"
#include "support/temp_dir.h"
#include "util/environment.h"

namespace oxtel::testing {

// The started application "orders" (guid g1), the only one of space
// "space-1" on `api`, whose OPENAPI_SPEC "/swagger.json" a TLS server serves
// at the application's route; `env` trusts that server through SSL_CERT_FILE.
class ServedApplication {
 public:
  ServedApplication(FakeService& api, util::Environment& env);

  // The application's route: the document server's host and port.
  const std::string& host() const { return host_; }

 private:
  TempDir tls_dir_;
  TestCertificates certificates_;
  FakeService documents_;
  std::string host_;
};

}  // namespace oxtel::testing
