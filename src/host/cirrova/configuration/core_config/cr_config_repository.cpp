#include "host/cirrova/configuration/core_config/cr_config_repository.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "host/cirrova/configuration/core_config/load_once.h"
#include "settings.h"
#include "util/strings.h"

namespace oxtel::host::configuration::core_config {
namespace {

class crConfigRepository final : public CRReadWriter {
 public:
  crConfigRepository(std::shared_ptr<Persistor<CRConfigData>> persistor, ErrorHandler onError)
      : persistor_(std::move(persistor)), onError_(std::move(onError)) {}

  CRAPICache APICache() override {
    return Read([](const CRConfigData& data) { return CRAPICache(data); });
  }
  std::string CLIInfoEndpoint() override {
    return Read([](const CRConfigData& data) {
      return data.CLIInfoEndpoint.empty() ? std::string(settings::kDefaultCliInfoEndpoint)
                                          : data.CLIInfoEndpoint;
    });
  }
  bool CheckCLIVersionDisabled() override {
    return Read([](const CRConfigData& data) { return data.CheckCLIVersionDisabled; });
  }
  std::string ColorEnabled() override {
    return Read([](const CRConfigData& data) { return data.ColorEnabled; });
  }
  int HTTPTimeout() override {
    return Read([](const CRConfigData& data) { return data.HTTPTimeout; });
  }
  std::string Locale() override {
    return Read([](const CRConfigData& data) { return data.Locale; });
  }
  std::optional<core_config::PluginRepo> PluginRepo(std::string_view name) override {
    return Read([&](const CRConfigData& data) -> std::optional<core_config::PluginRepo> {
      if (!data.PluginRepos) return std::nullopt;
      for (const auto& repo : *data.PluginRepos) {
        if (util::EqualFold(repo.Name, name)) return repo;
      }
      return std::nullopt;
    });
  }
  std::vector<core_config::PluginRepo> PluginRepos() override {
    return Read([](const CRConfigData& data) {
      return data.PluginRepos.value_or(std::vector<core_config::PluginRepo>{});
    });
  }
  std::string Trace() override {
    return Read([](const CRConfigData& data) { return data.Trace; });
  }
  bool UsageStatsDisabled() override {
    return Read([](const CRConfigData& data) { return data.UsageStatsDisabled; });
  }

  void ClearAPICache() override {
    Write([](CRConfigData& data) { data.Region.clear(); });
  }
  void SetAPICache(const CRAPICache& cache) override {
    Write([&](CRConfigData& data) { static_cast<CRAPICache&>(data) = cache; });
  }
  void SetCLIInfoEndpoint(const std::string& endpoint) override {
    Write([&](CRConfigData& data) { data.CLIInfoEndpoint = endpoint; });
  }
  void SetCheckCLIVersionDisabled(bool disabled) override {
    Write([&](CRConfigData& data) { data.CheckCLIVersionDisabled = disabled; });
  }
  void SetColorEnabled(const std::string& enabled) override {
    Write([&](CRConfigData& data) { data.ColorEnabled = enabled; });
  }
  void SetHTTPTimeout(int timeout) override {
    Write([&](CRConfigData& data) { data.HTTPTimeout = timeout; });
  }
  void SetLocale(const std::string& locale) override {
    Write([&](CRConfigData& data) { data.Locale = locale; });
  }
  void SetPluginRepo(const core_config::PluginRepo& repo) override {
    Write([&](CRConfigData& data) {
      if (!data.PluginRepos) data.PluginRepos.emplace();
      data.PluginRepos->push_back(repo);
    });
  }
  void SetTrace(const std::string& trace) override {
    Write([&](CRConfigData& data) { data.Trace = trace; });
  }
  void SetUsageStatsDisabled(bool disabled) override {
    Write([&](CRConfigData& data) { data.UsageStatsDisabled = disabled; });
  }
  void UnSetPluginRepo(std::string_view name) override {
    Write([&](CRConfigData& data) {
      if (!data.PluginRepos) return;
      auto& repos = *data.PluginRepos;
      const auto found = std::find_if(repos.begin(), repos.end(), [&](const auto& repo) {
        return util::EqualFold(repo.Name, name);
      });
      if (found != repos.end()) repos.erase(found);
    });
  }

 private:
  template <class F>
  std::invoke_result_t<F, const CRConfigData&> Read(F&& read) {
    std::shared_lock lock(lock_);
    initOnce_.Ensure([this] { return Load(); }, onError_);
    return read(std::as_const(configData_));
  }

  template <class F>
  void Write(F&& change) {
    std::unique_lock lock(lock_);
    initOnce_.Ensure([this] { return Load(); }, onError_);
    change(configData_);
    if (!loadError_.empty()) {
      if (onError_) {
        onError_("refusing to overwrite the host configuration file, which could not be loaded: " +
                 loadError_);
      }
      return;
    }
    if (auto saved = persistor_->Save(configData_); !saved && onError_)
      onError_(saved.error().message);
  }

  // Runs under initOnce_ while the caller holds lock_ (shared or exclusive);
  // no other thread touches configData_ until it returns.
  std::optional<std::string> Load() {
    auto loaded = persistor_->Load(configData_);
    if (loaded) return std::nullopt;
    if (!loaded.error().not_found) {
      loadError_ = loaded.error().message;
      return loadError_;
    }
    CRConfigData defaults = configData_;
    defaults.PluginRepos =
        std::vector<core_config::PluginRepo>{{"Cirrova", settings::kDefaultPluginRepoUrl}};
    // Another process may write the file between the load and here; its
    // file wins over the defaults and is read instead.
    auto created = persistor_->Create(defaults);
    if (!created || *created) {
      configData_ = std::move(defaults);
      if (!created) return created.error().message;
      return std::nullopt;
    }
    loaded = persistor_->Load(configData_);
    if (loaded) return std::nullopt;
    loadError_ = loaded.error().message;
    return loadError_;
  }

  CRConfigData configData_;
  std::shared_ptr<Persistor<CRConfigData>> persistor_;
  LoadOnce initOnce_;
  std::shared_mutex lock_;
  ErrorHandler onError_;
  std::string loadError_;  // set when the file exists but could not be loaded
};

}  // namespace

std::shared_ptr<CRReadWriter> NewCRConfigRepository(
    std::shared_ptr<Persistor<CRConfigData>> persistor, ErrorHandler onError) {
  return std::make_shared<crConfigRepository>(std::move(persistor), std::move(onError));
}

}  // namespace oxtel::host::configuration::core_config
