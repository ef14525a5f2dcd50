#include "host/cirrova/configuration/core_config/cf_config_adapter.h"

#include <mutex>

#include "host/cirrova/configuration/core_config/session_file.h"
#include "util/strings.h"

namespace oxtel::host::configuration::core_config {
namespace {

class cfConfigAdapter final : public CFReadWriter {
 public:
  cfConfigAdapter(std::shared_ptr<Persistor<nlohmann::ordered_json>> persistor,
                  ErrorHandler errHandler)
      : persistor_(std::move(persistor)),
        errHandler_(std::move(errHandler)),
        session_(std::make_shared<SessionFile>(persistor_, errHandler_)) {}

  std::string APIEndpoint() override { return Get(&SessionData::Target); }
  std::string APIVersion() override { return Get(&SessionData::APIVersion); }
  std::string AccessToken() override { return Get(&SessionData::AccessToken); }
  std::string AuthenticationEndpoint() override { return Get(&SessionData::AuthorizationEndpoint); }
  std::string DopplerEndpoint() override {
    return Session()->Read([](const SessionData& data) {
      if (!data.DopplerEndPoint.empty()) return data.DopplerEndPoint;
      return util::ReplaceFirst(data.LoggregatorEndPoint, "loggregator", "doppler");
    });
  }
  bool HasAPIEndpoint() override {
    return Session()->Read(
        [](const SessionData& data) { return !data.APIVersion.empty() && !data.Target.empty(); });
  }
  bool HasOrganization() override {
    return Session()->Read([](const SessionData& data) {
      return !data.OrganizationFields.GUID.empty() && !data.OrganizationFields.Name.empty();
    });
  }
  bool HasSpace() override {
    return Session()->Read([](const SessionData& data) {
      return !data.SpaceFields.GUID.empty() && !data.SpaceFields.Name.empty();
    });
  }
  bool IsLoggedIn() override {
    return Session()->Read([](const SessionData& data) { return !data.AccessToken.empty(); });
  }
  bool IsSSLDisabled() override { return Get(&SessionData::SSLDisabled); }
  std::string LoggregatorEndpoint() override { return Get(&SessionData::LoggregatorEndPoint); }
  core_config::OrganizationFields OrganizationFields() override {
    const SessionOrganization org = Get(&SessionData::OrganizationFields);
    const SessionQuota& quota = org.QuotaDefinition;
    return {
        org.GUID,
        org.Name,
        {quota.GUID, quota.Name, quota.MemoryLimit, quota.InstanceMemoryLimit, quota.RoutesLimit,
         quota.ServicesLimit, quota.NonBasicServicesAllowed, quota.AppInstanceLimit}};
  }
  std::string RefreshToken() override { return Get(&SessionData::RefreshToken); }
  std::string RoutingAPIEndpoint() override { return Get(&SessionData::RoutingAPIEndpoint); }
  std::string SSHOAuthClient() override { return Get(&SessionData::SSHOAuthClient); }
  core_config::SpaceFields SpaceFields() override {
    const SessionSpace space = Get(&SessionData::SpaceFields);
    return {space.GUID, space.Name, space.AllowSSH};
  }
  std::string UaaEndpoint() override { return Get(&SessionData::UaaEndpoint); }
  std::string UserEmail() override { return Claims().UserEmail; }
  std::string UserGUID() override { return Claims().UserGUID; }
  std::string Username() override { return Claims().Username; }

  void Reload() override {
    auto fresh = std::make_shared<SessionFile>(persistor_, errHandler_);
    std::lock_guard guard(sessionMutex_);
    session_ = std::move(fresh);
  }
  void SetAPIEndpoint(const std::string& endpoint) override { Set(&SessionData::Target, endpoint); }
  void SetAPIVersion(const std::string& version) override {
    Set(&SessionData::APIVersion, version);
  }
  void SetAccessToken(const std::string& token) override { Set(&SessionData::AccessToken, token); }
  void SetAuthenticationEndpoint(const std::string& endpoint) override {
    Set(&SessionData::AuthorizationEndpoint, endpoint);
  }
  void SetDopplerEndpoint(const std::string& endpoint) override {
    Set(&SessionData::DopplerEndPoint, endpoint);
  }
  void SetLoggregatorEndpoint(const std::string& endpoint) override {
    Set(&SessionData::LoggregatorEndPoint, endpoint);
  }
  void SetOrganizationFields(const core_config::OrganizationFields& org) override {
    const QuotaFields& quota = org.QuotaDefinition;
    Set(&SessionData::OrganizationFields,
        SessionOrganization{org.GUID,
                            org.Name,
                            {quota.GUID, quota.Name, quota.MemoryLimitInMB,
                             quota.InstanceMemoryLimitInMB, quota.RoutesLimit, quota.ServicesLimit,
                             quota.NonBasicServicesAllowed, quota.AppInstanceLimit}});
  }
  void SetRefreshToken(const std::string& token) override {
    Set(&SessionData::RefreshToken, token);
  }
  void SetRoutingAPIEndpoint(const std::string& endpoint) override {
    Set(&SessionData::RoutingAPIEndpoint, endpoint);
  }
  void SetSSHOAuthClient(const std::string& client) override {
    Set(&SessionData::SSHOAuthClient, client);
  }
  void SetSSLDisabled(bool disabled) override { Set(&SessionData::SSLDisabled, disabled); }
  void SetSpaceFields(const core_config::SpaceFields& space) override {
    Set(&SessionData::SpaceFields, SessionSpace{space.GUID, space.Name, space.AllowSSH});
  }
  void SetUaaEndpoint(const std::string& endpoint) override {
    Set(&SessionData::UaaEndpoint, endpoint);
  }

 private:
  // The current reader; one replaced by Reload lives on for the callers
  // still using it.
  std::shared_ptr<SessionFile> Session() {
    std::lock_guard guard(sessionMutex_);
    return session_;
  }

  template <class T>
  T Get(T SessionData::*field) {
    return Session()->Read([field](const SessionData& data) { return data.*field; });
  }

  template <class T>
  void Set(T SessionData::*field, T value) {
    Session()->Update([&](SessionData& data) { data.*field = std::move(value); });
  }

  TokenClaims Claims() {
    return Session()->Read(
        [](const SessionData& data) { return DecodeTokenClaims(data.AccessToken); });
  }

  std::shared_ptr<Persistor<nlohmann::ordered_json>> persistor_;
  ErrorHandler errHandler_;
  std::mutex sessionMutex_;
  std::shared_ptr<SessionFile> session_;
};

}  // namespace

std::shared_ptr<CFReadWriter> NewCFConfigAdapterFromPersistor(
    std::shared_ptr<Persistor<nlohmann::ordered_json>> store, ErrorHandler errHandler) {
  return std::make_shared<cfConfigAdapter>(std::move(store), std::move(errHandler));
}

}  // namespace oxtel::host::configuration::core_config
