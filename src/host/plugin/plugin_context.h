// The commands' window on the user's session and settings.
#pragma once

#include <memory>
#include <string>

#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/plugin/plugin_config.h"
#include "util/environment.h"
#include "util/result.h"

namespace oxtel::host::plugin {

// The current organisation and space of the session.
struct Organization : configuration::core_config::OrganizationFields {};
struct Space : configuration::core_config::SpaceFields {};

// Read-only view of the session (Cloud Foundry session file), the host
// settings (host configuration file) and a few environment overrides.
// Answers are not cached here: every call asks the repository, which loads
// each file once. File errors go to the repository's error handler.
class PluginContext {
 public:
  virtual ~PluginContext() = default;

  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  // As stored: the token type word, a blank, then the token.
  virtual std::string AccessToken() = 0;
  virtual std::string AuthenticationEndpoint() = 0;
  // CIRROVA_COLOR when set and not empty, else the host setting.
  virtual std::string ColorEnabled() = 0;
  // CIRROVA_PLUGIN_NAMESPACE; empty when unset. Reads no file.
  virtual std::string CommandNamespace() = 0;
  virtual Organization CurrentOrg() = 0;
  virtual Space CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual int HTTPTimeout() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasOrganization() = 0;
  virtual bool HasSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string Locale() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  // The plugin's own settings ("config.json" in its directory), loaded at
  // first use. Lives as long as the context.
  virtual plugin::PluginConfig& PluginConfig() = 0;
  virtual std::string PluginDirectory() = 0;
  // Renews the access token with the stored refresh token and stores both new
  // tokens; gives the new access token or the refresher's error text.
  // Safe to call from several threads: refreshes run one at a time.
  virtual util::Result<std::string> RefreshAccessToken() = 0;
  // The region of the host's API cache, whether or not it matches the endpoint.
  virtual std::string Region() = 0;
  // CIRROVA_TRACE when set and not empty, else the host setting.
  virtual std::string Trace() = 0;
  virtual std::string UaaEndpoint() = 0;
  // Claims of the access token; empty when it cannot be decoded.
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

// The context of plugin `pluginName` over `coreConfig`. `env` is copied.
std::unique_ptr<PluginContext> NewPluginContext(
    const std::string& pluginName,
    std::shared_ptr<configuration::core_config::ReadWriter> coreConfig,
    const util::Environment& env);

}  // namespace oxtel::host::plugin
