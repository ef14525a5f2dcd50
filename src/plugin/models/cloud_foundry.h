// The JSON records of the Cloud Foundry API (version 2) that the plugin
// reads: applications, spaces and an application's environment. Plain values
// without behaviour: a caller creates an empty record, decodes a body into it
// with json::DecodeJson and owns it.
//
// Field names keep the API's own spellings where the records always had
// them (PackageUpadatedAt, DectedStartCommand, ToeknEndpoint), so that other
// code and the encoded keys line up with the wire names. Every field is
// declared, even those nobody reads, so that a decode error in one of them is
// reported the same way as in a field that matters.
//
// Types: text is std::string, integer is int (the decoder refuses fractions
// and values outside 32 bits), flag is bool. Lists are std::vector (absent
// and empty alike). A map is std::optional<std::map>: std::nullopt means the
// body had no map (or null).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_record.h"

namespace oxtel::plugin::models {

// A map of any: each value kept as the JSON value it is, null included.
using AnyMap = std::map<std::string, nlohmann::ordered_json>;

struct ResourceMetaData {
  std::string GUID;
  std::string URL;
  std::string CreatedAt;
  std::string UpdatedAt;
};
constexpr auto JsonMembers(std::type_identity<ResourceMetaData>) {
  using R = ResourceMetaData;
  return std::tuple{json::Bind("guid", &R::GUID), json::Bind("url", &R::URL),
                    json::Bind("created_at", &R::CreatedAt),
                    json::Bind("updated_at", &R::UpdatedAt)};
}

struct DockerCredsJSON {
  std::string RedactedMessage;
};
constexpr auto JsonMembers(std::type_identity<DockerCredsJSON>) {
  return std::tuple{json::Bind("redacted_message", &DockerCredsJSON::RedactedMessage)};
}

// One application.
struct AppsEntity {
  std::string Name;
  bool Production = false;
  std::string SpaceGUID;
  std::string StackGUID;
  std::string Buildpack;
  std::string DetectedBuildpack;
  std::optional<AnyMap> EnvironmentJSON;
  int Memory = 0;
  int Instances = 0;
  int DiskQuota = 0;
  std::string State;  // "STARTED", "STOPPED" or another value
  std::string Version;
  std::string Command;
  bool Console = false;
  std::string Debug;
  std::string StagingTaskID;
  std::string PackageState;
  std::string HealthCheckType;
  int HealthCheckTimeout = 0;
  std::string StagingFailedReason;
  std::string StagingFailedDescription;
  bool Diego = false;
  std::string DockerImage;
  std::string PackageUpadatedAt;
  std::string DectedStartCommand;
  bool EnableSSH = false;
  DockerCredsJSON DockerCredentialsJSON;
  std::vector<int> Ports;
  std::string SpaceURL;
  std::string StackURL;
  std::string RoutesURL;
  std::string EventsURL;
  std::string ServiceBindingsURL;
  std::string RouteMappingsURL;
};
constexpr auto JsonMembers(std::type_identity<AppsEntity>) {
  using R = AppsEntity;
  return std::tuple{json::Bind("name", &R::Name),
                    json::Bind("production", &R::Production),
                    json::Bind("space_guid", &R::SpaceGUID),
                    json::Bind("stack_guid", &R::StackGUID),
                    json::Bind("buildpack", &R::Buildpack),
                    json::Bind("detected_buildpack", &R::DetectedBuildpack),
                    json::Bind("environment_json", &R::EnvironmentJSON),
                    json::Bind("memory", &R::Memory),
                    json::Bind("instances", &R::Instances),
                    json::Bind("disk_quota", &R::DiskQuota),
                    json::Bind("state", &R::State),
                    json::Bind("version", &R::Version),
                    json::Bind("command", &R::Command),
                    json::Bind("console", &R::Console),
                    json::Bind("debug", &R::Debug),
                    json::Bind("staging_task_id", &R::StagingTaskID),
                    json::Bind("package_state", &R::PackageState),
                    json::Bind("health_check_type", &R::HealthCheckType),
                    json::Bind("health_check_timeout", &R::HealthCheckTimeout),
                    json::Bind("staging_failed_reason", &R::StagingFailedReason),
                    json::Bind("staging_failed_description", &R::StagingFailedDescription),
                    json::Bind("diego", &R::Diego),
                    json::Bind("docker_image", &R::DockerImage),
                    json::Bind("package_updated_at", &R::PackageUpadatedAt),
                    json::Bind("detected_start_command", &R::DectedStartCommand),
                    json::Bind("enable_ssh", &R::EnableSSH),
                    json::Bind("docker_credentials_json", &R::DockerCredentialsJSON),
                    json::Bind("ports", &R::Ports),
                    json::Bind("space_url", &R::SpaceURL),
                    json::Bind("stack_url", &R::StackURL),
                    json::Bind("routes_url", &R::RoutesURL),
                    json::Bind("events_url", &R::EventsURL),
                    json::Bind("service_bindings_url", &R::ServiceBindingsURL),
                    json::Bind("route_mappings_url", &R::RouteMappingsURL)};
}

struct CFAppsResource {
  ResourceMetaData Metadata;
  AppsEntity Entity;
};
constexpr auto JsonMembers(std::type_identity<CFAppsResource>) {
  using R = CFAppsResource;
  return std::tuple{json::Bind("metadata", &R::Metadata), json::Bind("entity", &R::Entity)};
}

// The applications of a space: one page only, next_url is not followed.
// TotalResults below 1 means no applications.
struct CloudFoundryAppsAPIResponse {
  int TotalResults = 0;
  int TotalPages = 0;
  std::string PrevURL;
  std::string NextURL;
  std::vector<CFAppsResource> Resources;
};
constexpr auto JsonMembers(std::type_identity<CloudFoundryAppsAPIResponse>) {
  using R = CloudFoundryAppsAPIResponse;
  return std::tuple{json::Bind("total_results", &R::TotalResults),
                    json::Bind("total_pages", &R::TotalPages), json::Bind("prev_url", &R::PrevURL),
                    json::Bind("next_url", &R::NextURL), json::Bind("resources", &R::Resources)};
}

// One space. SpaceQuota stays empty when the space has no quota (null).
struct ResourceEntity {
  std::string Name;
  std::string OrgGUID;
  std::string SpaceQuota;
  bool AllowSSH = false;
  std::string OrgURL;
  std::string DevelopersURL;
  std::string ManagersURL;
  std::string AuditorsURL;
  std::string AppsURL;
  std::string RoutesURL;
  std::string DomainsURL;
  std::string ServiceInstanceURL;
  std::string AppEventsURL;
  std::string EventsURL;
  std::string SecurityGroupsURL;
};
constexpr auto JsonMembers(std::type_identity<ResourceEntity>) {
  using R = ResourceEntity;
  return std::tuple{json::Bind("name", &R::Name),
                    json::Bind("organization_guid", &R::OrgGUID),
                    json::Bind("space_quota_definition_guid", &R::SpaceQuota),
                    json::Bind("allow_ssh", &R::AllowSSH),
                    json::Bind("organization_url", &R::OrgURL),
                    json::Bind("developers_url", &R::DevelopersURL),
                    json::Bind("managers_url", &R::ManagersURL),
                    json::Bind("auditors_url", &R::AuditorsURL),
                    json::Bind("apps_url", &R::AppsURL),
                    json::Bind("routes_url", &R::RoutesURL),
                    json::Bind("domains_url", &R::DomainsURL),
                    json::Bind("service_instances_url", &R::ServiceInstanceURL),
                    json::Bind("app_events_url", &R::AppEventsURL),
                    json::Bind("events_url", &R::EventsURL),
                    json::Bind("security_groups_url", &R::SecurityGroupsURL)};
}

struct CFResource {
  ResourceMetaData Metadata;
  ResourceEntity Entity;
};
constexpr auto JsonMembers(std::type_identity<CFResource>) {
  using R = CFResource;
  return std::tuple{json::Bind("metadata", &R::Metadata), json::Bind("entity", &R::Entity)};
}

// The spaces of a user.
struct GetSpaceGUIDResponse {
  int TotalResults = 0;
  int TotalPages = 0;
  std::string PrevURL;
  std::string NextURL;
  std::vector<CFResource> Resources;
};
constexpr auto JsonMembers(std::type_identity<GetSpaceGUIDResponse>) {
  using R = GetSpaceGUIDResponse;
  return std::tuple{json::Bind("total_results", &R::TotalResults),
                    json::Bind("total_pages", &R::TotalPages), json::Bind("prev_url", &R::PrevURL),
                    json::Bind("next_url", &R::NextURL), json::Bind("resources", &R::Resources)};
}

struct StagingEnvJSON {
  std::string CirrovaRegion;
};
constexpr auto JsonMembers(std::type_identity<StagingEnvJSON>) {
  return std::tuple{json::Bind("CIRROVA_REGION", &StagingEnvJSON::CirrovaRegion)};
}

struct RunningEnvJSON {
  std::string CirrovaRegion;
};
constexpr auto JsonMembers(std::type_identity<RunningEnvJSON>) {
  return std::tuple{json::Bind("CIRROVA_REGION", &RunningEnvJSON::CirrovaRegion)};
}

// Names the keys of a bound service's credentials; the values are never read
// or shown.
struct Credentials {
  std::string ServerURL;
  std::string ClientID;
  std::string Secret;
  std::string TenantID;
  std::string AuthorizationEndpoint;
  std::string ToeknEndpoint;
  std::string AdminURL;
};
constexpr auto JsonMembers(std::type_identity<Credentials>) {
  using R = Credentials;
  return std::tuple{json::Bind("serverUrl", &R::ServerURL),
                    json::Bind("clientId", &R::ClientID),
                    json::Bind("secret", &R::Secret),
                    json::Bind("tenantId", &R::TenantID),
                    json::Bind("authorizationEndpoint", &R::AuthorizationEndpoint),
                    json::Bind("tokenEndpoint", &R::ToeknEndpoint),
                    json::Bind("admin_url", &R::AdminURL)};
}

// One bound service instance.
struct ServiceCredentials {
  models::Credentials Credentials;
  std::string SyslogDrainURL;
  std::string Label;
  std::string Provider;
  std::string Plan;
  std::string Name;
  std::vector<std::string> Tags;
};
constexpr auto JsonMembers(std::type_identity<ServiceCredentials>) {
  using R = ServiceCredentials;
  return std::tuple{json::Bind("credentials", &R::Credentials),
                    json::Bind("syslog_drain_url", &R::SyslogDrainURL),
                    json::Bind("label", &R::Label),
                    json::Bind("provider", &R::Provider),
                    json::Bind("plan", &R::Plan),
                    json::Bind("name", &R::Name),
                    json::Bind("tags", &R::Tags)};
}

// VcapServices: service label -> bound instances; std::nullopt when absent.
struct SystemEnv {
  std::optional<std::map<std::string, std::vector<ServiceCredentials>>> VcapServices;
};
constexpr auto JsonMembers(std::type_identity<SystemEnv>) {
  return std::tuple{json::Bind("VCAP_SERVICES", &SystemEnv::VcapServices)};
}

struct Limits {
  int FDS = 0;
  int Mem = 0;
  int Disk = 0;
};
constexpr auto JsonMembers(std::type_identity<Limits>) {
  using R = Limits;
  return std::tuple{json::Bind("fds", &R::FDS), json::Bind("mem", &R::Mem),
                    json::Bind("disk", &R::Disk)};
}

struct VCAPAPP {
  models::Limits Limits;
  std::string ApplicationName;
  std::vector<std::string> ApplicationURIs;  // the first one is the app's address
  std::string Name;
  std::string SpaceName;
  std::string SpaceID;
  std::vector<std::string> URIs;
  std::string Users;
  std::string Version;
  std::string ApplicationVersion;
  std::string ApplicationID;
};
constexpr auto JsonMembers(std::type_identity<VCAPAPP>) {
  using R = VCAPAPP;
  return std::tuple{json::Bind("limits", &R::Limits),
                    json::Bind("application_name", &R::ApplicationName),
                    json::Bind("application_uris", &R::ApplicationURIs),
                    json::Bind("name", &R::Name),
                    json::Bind("space_name", &R::SpaceName),
                    json::Bind("space_id", &R::SpaceID),
                    json::Bind("uris", &R::URIs),
                    json::Bind("users", &R::Users),
                    json::Bind("version", &R::Version),
                    json::Bind("application_version", &R::ApplicationVersion),
                    json::Bind("application_id", &R::ApplicationID)};
}

struct AppEnv {
  VCAPAPP VCAPApplication;
};
constexpr auto JsonMembers(std::type_identity<AppEnv>) {
  return std::tuple{json::Bind("VCAP_APPLICATION", &AppEnv::VCAPApplication)};
}

// An application's environment. EnvironmentJSON holds the user-provided
// variables (OPENAPI_SPEC among them); std::nullopt when the body had none.
struct CFEnvResponse {
  StagingEnvJSON StagingEnv;
  RunningEnvJSON RunningEnv;
  std::optional<AnyMap> EnvironmentJSON;
  models::SystemEnv SystemEnv;
  AppEnv ApplicationEnv;
};
constexpr auto JsonMembers(std::type_identity<CFEnvResponse>) {
  using R = CFEnvResponse;
  return std::tuple{json::Bind("staging_env_json", &R::StagingEnv),
                    json::Bind("running_env_json", &R::RunningEnv),
                    json::Bind("environment_json", &R::EnvironmentJSON),
                    json::Bind("system_env_json", &R::SystemEnv),
                    json::Bind("application_env_json", &R::ApplicationEnv)};
}

struct CFEnvErrorResponse {
  int Code = 0;
  std::string Description;
  std::string ErrorCode;
};
constexpr auto JsonMembers(std::type_identity<CFEnvErrorResponse>) {
  using R = CFEnvErrorResponse;
  return std::tuple{json::Bind("code", &R::Code), json::Bind("description", &R::Description),
                    json::Bind("error_code", &R::ErrorCode)};
}

}  // namespace oxtel::plugin::models
