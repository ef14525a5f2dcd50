#include "host/plugin/plugin_context.h"

#include <filesystem>
#include <mutex>

#include "host/cirrova/configuration/config_helpers/config_helpers.h"
#include "host/cirrova/token_refresher/token_refresher.h"
#include "host/cirrova/trace/http_exchanges.h"
#include "host/common/rest/client.h"
#include "util/utf8.h"

namespace oxtel::host::plugin {
namespace {

class pluginContext : public PluginContext {
 public:
  pluginContext(std::shared_ptr<configuration::core_config::ReadWriter> coreConfig,
                std::string pluginPath, util::Environment env)
      : coreConfig_(std::move(coreConfig)),
        pluginConfig_(NewPluginConfig((util::Utf8Path(pluginPath) / "config.json").string())),
        pluginPath_(std::move(pluginPath)),
        env_(std::move(env)) {}

  std::string APIEndpoint() override { return coreConfig_->APIEndpoint(); }
  std::string APIVersion() override { return coreConfig_->APIVersion(); }
  std::string AccessToken() override { return coreConfig_->AccessToken(); }
  std::string AuthenticationEndpoint() override { return coreConfig_->AuthenticationEndpoint(); }
  std::string ColorEnabled() override {
    return Override(coreConfig_->ColorEnabled(), "CIRROVA_COLOR");
  }
  std::string CommandNamespace() override { return env_.Value("CIRROVA_PLUGIN_NAMESPACE"); }
  Organization CurrentOrg() override { return Organization{coreConfig_->OrganizationFields()}; }
  Space CurrentSpace() override { return Space{coreConfig_->SpaceFields()}; }
  std::string DopplerEndpoint() override { return coreConfig_->DopplerEndpoint(); }
  int HTTPTimeout() override { return coreConfig_->HTTPTimeout(); }
  bool HasAPIEndpoint() override { return coreConfig_->HasAPIEndpoint(); }
  bool HasOrganization() override { return coreConfig_->HasOrganization(); }
  bool HasSpace() override { return coreConfig_->HasSpace(); }
  bool IsLoggedIn() override { return coreConfig_->IsLoggedIn(); }
  bool IsSSLDisabled() override { return coreConfig_->IsSSLDisabled(); }
  std::string Locale() override { return coreConfig_->Locale(); }
  std::string LoggregatorEndpoint() override { return coreConfig_->LoggregatorEndpoint(); }
  plugin::PluginConfig& PluginConfig() override { return *pluginConfig_; }
  std::string PluginDirectory() override { return pluginPath_; }
  util::Result<std::string> RefreshAccessToken() override {
    // The refresher (and its HTTP client) is made on first use, once, however
    // many threads ask: most runs never refresh, and start-up stays free of
    // network set-up. Refreshes run one at a time, since each spends the
    // stored refresh token.
    std::call_once(refresherOnce_, [this] {
      rest::Client client = rest::NewDefaultClient(env_);
      client.HTTPClient = trace::TracedTransport(std::move(client.HTTPClient));
      tokenRefresher_ = token_refresher::NewUaaTokenRefresher(coreConfig_, std::move(client));
    });
    std::lock_guard lock(refreshMutex_);
    auto tokens = tokenRefresher_->RefreshAuthToken();
    if (!tokens) return util::Fail(tokens.error().message);
    return tokens->AccessToken;
  }
  std::string Region() override { return coreConfig_->APICache().Region; }
  std::string Trace() override { return Override(coreConfig_->Trace(), "CIRROVA_TRACE"); }
  std::string UaaEndpoint() override { return coreConfig_->UaaEndpoint(); }
  std::string UserEmail() override { return coreConfig_->UserEmail(); }
  std::string UserGUID() override { return coreConfig_->UserGUID(); }
  std::string Username() override { return coreConfig_->Username(); }

 private:
  // The file's value is read first (loading the file), then a set, non-empty
  // variable wins.
  std::string Override(std::string fromFile, std::string_view variable) const {
    std::string fromEnvironment = env_.Value(variable);
    return fromEnvironment.empty() ? fromFile : fromEnvironment;
  }

  std::shared_ptr<configuration::core_config::ReadWriter> coreConfig_;
  std::unique_ptr<plugin::PluginConfig> pluginConfig_;
  std::string pluginPath_;
  util::Environment env_;
  std::once_flag refresherOnce_;
  std::unique_ptr<token_refresher::TokenRefresher> tokenRefresher_;
  std::mutex refreshMutex_;
};

}  // namespace

std::unique_ptr<PluginContext> NewPluginContext(
    const std::string& pluginName,
    std::shared_ptr<configuration::core_config::ReadWriter> coreConfig,
    const util::Environment& env) {
  return std::make_unique<pluginContext>(std::move(coreConfig),
                                         configuration::PluginDir(env, pluginName), env);
}

}  // namespace oxtel::host::plugin
