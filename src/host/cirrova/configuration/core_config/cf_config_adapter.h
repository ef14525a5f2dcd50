// The half of the repository answered from the Cloud Foundry session file.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/cirrova/configuration/core_config/models.h"
#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/cirrova/configuration/persistor.h"

namespace oxtel::host::configuration::core_config {

// The session-file operations of ReadWriter, with the same contracts.
class CFReadWriter {
 public:
  virtual ~CFReadWriter() = default;

  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual std::string AccessToken() = 0;
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasOrganization() = 0;
  virtual bool HasSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  virtual core_config::OrganizationFields OrganizationFields() = 0;
  virtual std::string RefreshToken() = 0;
  virtual std::string RoutingAPIEndpoint() = 0;
  virtual std::string SSHOAuthClient() = 0;
  virtual core_config::SpaceFields SpaceFields() = 0;
  virtual std::string UaaEndpoint() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;

  virtual void Reload() = 0;
  virtual void SetAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetAPIVersion(const std::string& version) = 0;
  virtual void SetAccessToken(const std::string& token) = 0;
  virtual void SetAuthenticationEndpoint(const std::string& endpoint) = 0;
  virtual void SetDopplerEndpoint(const std::string& endpoint) = 0;
  virtual void SetLoggregatorEndpoint(const std::string& endpoint) = 0;
  virtual void SetOrganizationFields(const core_config::OrganizationFields& org) = 0;
  virtual void SetRefreshToken(const std::string& token) = 0;
  virtual void SetRoutingAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetSSHOAuthClient(const std::string& client) = 0;
  virtual void SetSSLDisabled(bool disabled) = 0;
  virtual void SetSpaceFields(const core_config::SpaceFields& space) = 0;
  virtual void SetUaaEndpoint(const std::string& endpoint) = 0;
};

// The session file over `store` through the session file reader (see
// session_file.h), reporting its errors to `errHandler`. Nothing is read
// until the first operation; Reload makes the next operation read again.
std::shared_ptr<CFReadWriter> NewCFConfigAdapterFromPersistor(
    std::shared_ptr<Persistor<nlohmann::ordered_json>> store, ErrorHandler errHandler);

}  // namespace oxtel::host::configuration::core_config
