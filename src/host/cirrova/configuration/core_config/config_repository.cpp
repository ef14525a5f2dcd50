#include "host/cirrova/configuration/core_config/config_repository.h"

#include "host/cirrova/configuration/config_helpers/config_helpers.h"
#include "host/cirrova/configuration/core_config/cf_config_adapter.h"
#include "host/cirrova/configuration/core_config/cr_config_repository.h"

namespace oxtel::host::configuration::core_config {
namespace {

class configRepository final : public ReadWriter {
 public:
  configRepository(std::shared_ptr<CRReadWriter> cr, std::shared_ptr<CFReadWriter> cf)
      : cr_(std::move(cr)), cf_(std::move(cf)) {}

  bool APICacheValid() override { return cr_->APICache().Target == cf_->APIEndpoint(); }

  CRAPICache APICache() override { return cr_->APICache(); }
  std::string CLIInfoEndpoint() override { return cr_->CLIInfoEndpoint(); }
  bool CheckCLIVersionDisabled() override { return cr_->CheckCLIVersionDisabled(); }
  std::string ColorEnabled() override { return cr_->ColorEnabled(); }
  int HTTPTimeout() override { return cr_->HTTPTimeout(); }
  std::string Locale() override { return cr_->Locale(); }
  std::optional<core_config::PluginRepo> PluginRepo(std::string_view name) override {
    return cr_->PluginRepo(name);
  }
  std::vector<core_config::PluginRepo> PluginRepos() override { return cr_->PluginRepos(); }
  std::string Trace() override { return cr_->Trace(); }
  bool UsageStatsDisabled() override { return cr_->UsageStatsDisabled(); }
  void ClearAPICache() override { cr_->ClearAPICache(); }
  void SetAPICache(const CRAPICache& cache) override { cr_->SetAPICache(cache); }
  void SetCLIInfoEndpoint(const std::string& endpoint) override {
    cr_->SetCLIInfoEndpoint(endpoint);
  }
  void SetCheckCLIVersionDisabled(bool disabled) override {
    cr_->SetCheckCLIVersionDisabled(disabled);
  }
  void SetColorEnabled(const std::string& enabled) override { cr_->SetColorEnabled(enabled); }
  void SetHTTPTimeout(int timeout) override { cr_->SetHTTPTimeout(timeout); }
  void SetLocale(const std::string& locale) override { cr_->SetLocale(locale); }
  void SetPluginRepo(const core_config::PluginRepo& repo) override { cr_->SetPluginRepo(repo); }
  void SetTrace(const std::string& trace) override { cr_->SetTrace(trace); }
  void SetUsageStatsDisabled(bool disabled) override { cr_->SetUsageStatsDisabled(disabled); }
  void UnSetPluginRepo(std::string_view name) override { cr_->UnSetPluginRepo(name); }

  std::string APIEndpoint() override { return cf_->APIEndpoint(); }
  std::string APIVersion() override { return cf_->APIVersion(); }
  std::string AccessToken() override { return cf_->AccessToken(); }
  std::string AuthenticationEndpoint() override { return cf_->AuthenticationEndpoint(); }
  std::string DopplerEndpoint() override { return cf_->DopplerEndpoint(); }
  bool HasAPIEndpoint() override { return cf_->HasAPIEndpoint(); }
  bool HasOrganization() override { return cf_->HasOrganization(); }
  bool HasSpace() override { return cf_->HasSpace(); }
  bool IsLoggedIn() override { return cf_->IsLoggedIn(); }
  bool IsSSLDisabled() override { return cf_->IsSSLDisabled(); }
  std::string LoggregatorEndpoint() override { return cf_->LoggregatorEndpoint(); }
  core_config::OrganizationFields OrganizationFields() override {
    return cf_->OrganizationFields();
  }
  std::string RefreshToken() override { return cf_->RefreshToken(); }
  std::string RoutingAPIEndpoint() override { return cf_->RoutingAPIEndpoint(); }
  std::string SSHOAuthClient() override { return cf_->SSHOAuthClient(); }
  core_config::SpaceFields SpaceFields() override { return cf_->SpaceFields(); }
  std::string UaaEndpoint() override { return cf_->UaaEndpoint(); }
  std::string UserEmail() override { return cf_->UserEmail(); }
  std::string UserGUID() override { return cf_->UserGUID(); }
  std::string Username() override { return cf_->Username(); }
  void Reload() override { cf_->Reload(); }
  void SetAPIEndpoint(const std::string& endpoint) override { cf_->SetAPIEndpoint(endpoint); }
  void SetAPIVersion(const std::string& version) override { cf_->SetAPIVersion(version); }
  void SetAccessToken(const std::string& token) override { cf_->SetAccessToken(token); }
  void SetAuthenticationEndpoint(const std::string& endpoint) override {
    cf_->SetAuthenticationEndpoint(endpoint);
  }
  void SetDopplerEndpoint(const std::string& endpoint) override {
    cf_->SetDopplerEndpoint(endpoint);
  }
  void SetLoggregatorEndpoint(const std::string& endpoint) override {
    cf_->SetLoggregatorEndpoint(endpoint);
  }
  void SetOrganizationFields(const core_config::OrganizationFields& org) override {
    cf_->SetOrganizationFields(org);
  }
  void SetRefreshToken(const std::string& token) override { cf_->SetRefreshToken(token); }
  void SetRoutingAPIEndpoint(const std::string& endpoint) override {
    cf_->SetRoutingAPIEndpoint(endpoint);
  }
  void SetSSHOAuthClient(const std::string& client) override { cf_->SetSSHOAuthClient(client); }
  void SetSSLDisabled(bool disabled) override { cf_->SetSSLDisabled(disabled); }
  void SetSpaceFields(const core_config::SpaceFields& space) override {
    cf_->SetSpaceFields(space);
  }
  void SetUaaEndpoint(const std::string& endpoint) override { cf_->SetUaaEndpoint(endpoint); }

 private:
  std::shared_ptr<CRReadWriter> cr_;
  std::shared_ptr<CFReadWriter> cf_;
};

}  // namespace

std::shared_ptr<ReadWriter> NewCoreConfig(const util::Environment& env, ErrorHandler onError) {
  std::string sessionPath;
  if (auto located = CFConfigFilePath(env)) {
    sessionPath = std::move(*located);
  } else if (onError) {
    onError(located.error().message);
  }
  return NewCoreConfigFromPath(std::move(sessionPath), ConfigFilePath(env), std::move(onError));
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(std::string sessionPath, std::string hostPath,
                                                  ErrorHandler onError) {
  return NewCoreConfigFromPersistor(
      std::make_shared<DiskPersistor<nlohmann::ordered_json>>(std::move(sessionPath)),
      std::make_shared<DiskPersistor<CRConfigData>>(std::move(hostPath)), std::move(onError));
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(
    std::shared_ptr<Persistor<nlohmann::ordered_json>> sessionStore,
    std::shared_ptr<Persistor<CRConfigData>> hostStore, ErrorHandler onError) {
  auto cf = NewCFConfigAdapterFromPersistor(std::move(sessionStore), onError);
  auto cr = NewCRConfigRepository(std::move(hostStore), std::move(onError));
  return std::make_shared<configRepository>(std::move(cr), std::move(cf));
}

}  // namespace oxtel::host::configuration::core_config
