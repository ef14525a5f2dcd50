// The half of the repository answered from the host configuration file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cirrova/configuration/core_config/models.h"
#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/cirrova/configuration/persistor.h"

namespace oxtel::host::configuration::core_config {

// The host-file operations of ReadWriter, with the same contracts.
class CRReadWriter {
 public:
  virtual ~CRReadWriter() = default;

  virtual CRAPICache APICache() = 0;
  virtual std::string CLIInfoEndpoint() = 0;
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual int HTTPTimeout() = 0;
  virtual std::string Locale() = 0;
  virtual std::optional<core_config::PluginRepo> PluginRepo(std::string_view name) = 0;
  virtual std::vector<core_config::PluginRepo> PluginRepos() = 0;
  virtual std::string Trace() = 0;
  virtual bool UsageStatsDisabled() = 0;

  virtual void ClearAPICache() = 0;
  virtual void SetAPICache(const CRAPICache& cache) = 0;
  virtual void SetCLIInfoEndpoint(const std::string& endpoint) = 0;
  virtual void SetCheckCLIVersionDisabled(bool disabled) = 0;
  virtual void SetColorEnabled(const std::string& enabled) = 0;
  virtual void SetHTTPTimeout(int timeout) = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual void SetPluginRepo(const core_config::PluginRepo& repo) = 0;
  virtual void SetTrace(const std::string& trace) = 0;
  virtual void SetUsageStatsDisabled(bool disabled) = 0;
  virtual void UnSetPluginRepo(std::string_view name) = 0;
};

// A repository over `persistor` that loads the host file at its first
// operation, exactly once, under its readers-writer lock:
// - a missing file is created holding the default plugin repository, only
//   if it is still missing at that moment (Persistor::Create); a file that
//   another process wrote in between is loaded instead;
// - any other load error (and a failed creation) goes to `onError`, and the
//   repository goes on with what the load filled in; a file that could not
//   be loaded is never overwritten: later changes stay in memory and report
//   an error to `onError` instead of saving.
// Every change saves the whole record; a failed save goes to `onError`.
std::shared_ptr<CRReadWriter> NewCRConfigRepository(
    std::shared_ptr<Persistor<CRConfigData>> persistor, ErrorHandler onError);

}  // namespace oxtel::host::configuration::core_config
