#include "host/cirrova/configuration/core_config/session_file.h"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>

#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/strings.h"

namespace oxtel::host::configuration::core_config {

constexpr auto JsonMembers(std::type_identity<SessionQuota>) {
  using Q = SessionQuota;
  return std::tuple{json::Bind("guid", &Q::GUID),
                    json::Bind("name", &Q::Name),
                    json::Bind("memory_limit", &Q::MemoryLimit),
                    json::Bind("instance_memory_limit", &Q::InstanceMemoryLimit),
                    json::Bind("total_routes", &Q::RoutesLimit),
                    json::Bind("total_services", &Q::ServicesLimit),
                    json::Bind("non_basic_services_allowed", &Q::NonBasicServicesAllowed),
                    json::Bind("app_instance_limit", &Q::AppInstanceLimit)};
}

constexpr auto JsonMembers(std::type_identity<SessionOrganization>) {
  using O = SessionOrganization;
  return std::tuple{json::Bind("GUID", &O::GUID), json::Bind("Name", &O::Name),
                    json::Bind("QuotaDefinition", &O::QuotaDefinition)};
}

constexpr auto JsonMembers(std::type_identity<SessionSpace>) {
  using S = SessionSpace;
  return std::tuple{json::Bind("GUID", &S::GUID), json::Bind("Name", &S::Name),
                    json::Bind("AllowSSH", &S::AllowSSH)};
}

constexpr auto JsonMembers(std::type_identity<SessionData>) {
  using D = SessionData;
  return std::tuple{json::Bind("ConfigVersion", &D::ConfigVersion),
                    json::Bind("Target", &D::Target),
                    json::Bind("APIVersion", &D::APIVersion),
                    json::Bind("AuthorizationEndpoint", &D::AuthorizationEndpoint),
                    json::Bind("LoggregatorEndPoint", &D::LoggregatorEndPoint),
                    json::Bind("DopplerEndPoint", &D::DopplerEndPoint),
                    json::Bind("UaaEndpoint", &D::UaaEndpoint),
                    json::Bind("RoutingAPIEndpoint", &D::RoutingAPIEndpoint),
                    json::Bind("AccessToken", &D::AccessToken),
                    json::Bind("SSHOAuthClient", &D::SSHOAuthClient),
                    json::Bind("RefreshToken", &D::RefreshToken),
                    json::Bind("OrganizationFields", &D::OrganizationFields),
                    json::Bind("SpaceFields", &D::SpaceFields),
                    json::Bind("SSLDisabled", &D::SSLDisabled)};
}

namespace {

constexpr int kConfigVersion = 3;

struct ClaimsRecord {
  std::string user_id;
  std::string user_name;
  std::string email;
};

constexpr auto JsonMembers(std::type_identity<ClaimsRecord>) {
  return std::tuple{json::Bind("user_id", &ClaimsRecord::user_id),
                    json::Bind("user_name", &ClaimsRecord::user_name),
                    json::Bind("email", &ClaimsRecord::email)};
}

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  if (text.size() % 4 == 0 && text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.size() % 4 == 0 && text.ends_with('=')) {
    text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64UrlValue(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// Points each known member of `document` at its value in `known`: the member
// the decoder reads the field from (the last one matching without letter
// case) keeps its spelling and place, and a missing one is appended. Objects
// on both sides are merged member by member, so that members unknown to this
// program survive at every level; a value equal to the known one keeps its
// own spelling (1.0 stays 1.0).
void MergeKnownMembers(nlohmann::ordered_json& document, const nlohmann::ordered_json& known) {
  for (auto field = known.begin(); field != known.end(); ++field) {
    auto match = document.end();
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (util::EqualFold(it.key(), field.key())) match = it;
    }
    if (match == document.end()) {
      document[field.key()] = field.value();
    } else if (match->is_object() && field->is_object()) {
      MergeKnownMembers(*match, field.value());
    } else if (json::WithPlainNumbers(*match) != field.value()) {
      *match = field.value();
    }
  }
}
}  // namespace

TokenClaims DecodeTokenClaims(std::string_view accessToken) {
  const auto blank = accessToken.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string_view token = accessToken.substr(blank + 1);
  token = token.substr(0, token.find(' '));
  const auto parts = util::Split(token, ".");
  if (parts.size() != 3) return {};
  const auto payload = DecodeBase64Url(parts[1]);
  if (!payload) return {};
  ClaimsRecord claims;
  if (!json::DecodeJson(*payload, claims)) return {};
  return {claims.user_id, claims.user_name, claims.email};
}

SessionFile::SessionFile(std::shared_ptr<Persistor<nlohmann::ordered_json>> store,
                         ErrorHandler onError)
    : store_(std::move(store)), onError_(std::move(onError)) {}

void SessionFile::EnsureLoaded() {
  loadOnce_.Ensure([this] { return Load(); }, onError_);
}

std::optional<std::string> SessionFile::Load() {
  // Errors name the file: they share a handler with the host file's.
  constexpr std::string_view kWhich = "Cloud Foundry session file: ";
  auto loaded = store_->Load(document_);
  if (!loaded) {
    if (loaded.error().not_found) return std::nullopt;
    loadError_ = std::string(kWhich) + loaded.error().message;
    return loadError_;
  }
  if (auto decoded = json::DecodeJsonValue(json::WithPlainNumbers(document_), data_); !decoded) {
    loadError_ = std::string(kWhich) + decoded.error().message;
  }
  if (data_.ConfigVersion != kConfigVersion) {
    // Another version's layout is not ours to rewrite: it reads as empty and
    // is never written.
    otherVersion_ = std::to_string(data_.ConfigVersion);
    data_ = SessionData{};
  }
  if (loadError_.empty()) return std::nullopt;
  return loadError_;
}

void SessionFile::Update(const std::function<void(SessionData&)>& change) {
  std::unique_lock lock(lock_);
  EnsureLoaded();
  change(data_);
  data_.ConfigVersion = kConfigVersion;
  if (!loadError_.empty()) {
    if (onError_) {
      onError_("refusing to overwrite the Cloud Foundry session file, which could not be loaded: " +
               loadError_);
    }
    return;
  }
  if (!otherVersion_.empty()) {
    if (onError_) {
      onError_("refusing to overwrite the Cloud Foundry session file, whose ConfigVersion is " +
               otherVersion_ + " rather than " + std::to_string(kConfigVersion));
    }
    return;
  }
  nlohmann::ordered_json document =
      document_.is_object() ? document_ : nlohmann::ordered_json::object();
  MergeKnownMembers(document, *json::ParseJson(json::EncodeCompact(data_)));
  if (auto saved = store_->Save(document); !saved) {
    if (onError_) onError_(saved.error().message);
    return;
  }
  document_ = std::move(document);
}

}  // namespace oxtel::host::configuration::core_config
