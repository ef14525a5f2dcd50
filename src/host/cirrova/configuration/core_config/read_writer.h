// The host configuration repository: the host configuration file and the
// Cloud Foundry session file behind one interface.
//
// Operations return no errors. Every file error goes to the ErrorHandler
// given when the repository was opened; when the handler returns, the
// operation goes on with what it has. Operations load their file on first
// use, so none of them is const. All operations may be called from any
// thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cirrova/configuration/core_config/models.h"

namespace oxtel::host::configuration::core_config {

// Receives the finished text of a configuration error. May throw (run mode
// aborts the command); the repository stays usable and unlocked when it does.
// Called while the repository holds its lock: it must not call back into it.
using ErrorHandler = std::function<void(const std::string& message)>;

// The reading operations.
class Reader {
 public:
  virtual ~Reader() = default;

  // Host configuration file.
  virtual CRAPICache APICache() = 0;
  virtual bool APICacheValid() = 0;           // APICache().Target == APIEndpoint()
  virtual std::string CLIInfoEndpoint() = 0;  // the built-in endpoint when none is set
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual int HTTPTimeout() = 0;
  virtual std::string Locale() = 0;
  // The first repository whose name equals `name` under Unicode case folding.
  virtual std::optional<core_config::PluginRepo> PluginRepo(std::string_view name) = 0;
  virtual std::vector<core_config::PluginRepo> PluginRepos() = 0;
  virtual std::string Trace() = 0;
  virtual bool UsageStatsDisabled() = 0;

  // Session file.
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual std::string AccessToken() = 0;  // with its type word, e.g. "bearer eyJ..."
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string DopplerEndpoint() = 0;  // derived from the loggregator's when unset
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
  // Claims of the access token; empty when it cannot be decoded.
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

// The reading operations and the changing ones. Every change is saved to its
// file before the operation returns.
class ReadWriter : public Reader {
 public:
  // Host configuration file.
  virtual void ClearAPICache() = 0;  // empties the region, keeps the target
  virtual void SetAPICache(const CRAPICache& cache) = 0;
  virtual void SetCLIInfoEndpoint(const std::string& endpoint) = 0;
  virtual void SetCheckCLIVersionDisabled(bool disabled) = 0;
  virtual void SetColorEnabled(const std::string& enabled) = 0;
  virtual void SetHTTPTimeout(int timeout) = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual void SetPluginRepo(const core_config::PluginRepo& repo) = 0;  // appends, even a twin
  virtual void SetTrace(const std::string& trace) = 0;
  virtual void SetUsageStatsDisabled(bool disabled) = 0;
  // Removes the first repository whose name equals `name` under the same
  // Unicode case folding as PluginRepo.
  virtual void UnSetPluginRepo(std::string_view name) = 0;

  // Session file.
  virtual void Reload() = 0;  // reads the session file again at its next use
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

}  // namespace oxtel::host::configuration::core_config
