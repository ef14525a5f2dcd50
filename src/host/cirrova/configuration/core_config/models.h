// The records of the host configuration and of the session as the
// repository hands them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_record.h"

namespace oxtel::host::configuration::core_config {

// The region last looked up for an API endpoint.
struct CRAPICache {
  std::string Target;
  std::string Region;
  bool operator==(const CRAPICache&) const = default;
};

// A plugin repository known to the host.
struct PluginRepo {
  std::string Name;
  std::string URL;
  bool operator==(const PluginRepo&) const = default;
};

constexpr auto JsonMembers(std::type_identity<PluginRepo>) {
  return std::tuple{json::Bind("Name", &PluginRepo::Name), json::Bind("URL", &PluginRepo::URL)};
}

// The host configuration file. The cache's members come first in the file,
// at the top level, as if the cache were part of the record.
struct CRConfigData : CRAPICache {
  std::optional<std::vector<PluginRepo>> PluginRepos;  // nullopt: null in the file
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  int HTTPTimeout = 0;
  std::string CLIInfoEndpoint;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
};

constexpr auto JsonMembers(std::type_identity<CRConfigData>) {
  using D = CRConfigData;
  return std::tuple{json::Bind<D, std::string>("Target", &D::Target),
                    json::Bind<D, std::string>("Region", &D::Region),
                    json::Bind("PluginRepos", &D::PluginRepos),
                    json::Bind("Locale", &D::Locale),
                    json::Bind("Trace", &D::Trace),
                    json::Bind("ColorEnabled", &D::ColorEnabled),
                    json::Bind("HTTPTimeout", &D::HTTPTimeout),
                    json::Bind("CLIInfoEndpoint", &D::CLIInfoEndpoint),
                    json::Bind("CheckCLIVersionDisabled", &D::CheckCLIVersionDisabled),
                    json::Bind("UsageStatsDisabled", &D::UsageStatsDisabled)};
}

// The quota of an organisation.
struct QuotaFields {
  std::string GUID;
  std::string Name;
  std::int64_t MemoryLimitInMB = 0;
  std::int64_t InstanceMemoryLimitInMB = 0;
  int RoutesLimit = 0;
  int ServicesLimit = 0;
  bool NonBasicServicesAllowed = false;
  int AppInstanceLimit = 0;
  bool operator==(const QuotaFields&) const = default;
};

// The current organisation of the session.
struct OrganizationFields {
  std::string GUID;
  std::string Name;
  QuotaFields QuotaDefinition;
  bool operator==(const OrganizationFields&) const = default;
};

// The current space of the session.
struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
  bool operator==(const SpaceFields&) const = default;
};

}  // namespace oxtel::host::configuration::core_config
