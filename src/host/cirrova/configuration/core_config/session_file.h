// The session file reader: the Cloud Foundry tooling's session file, read
// and written on behalf of the repository. The file belongs to that tooling,
// so a write changes only the members this program knows and keeps every
// other member exactly as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/cirrova/configuration/core_config/load_once.h"
#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/cirrova/configuration/persistor.h"

namespace oxtel::host::configuration::core_config {

// The members of the session file this program reads, under the file's names.
struct SessionQuota {
  std::string GUID;
  std::string Name;
  std::int64_t MemoryLimit = 0;
  std::int64_t InstanceMemoryLimit = 0;
  int RoutesLimit = 0;
  int ServicesLimit = 0;
  bool NonBasicServicesAllowed = false;
  int AppInstanceLimit = 0;
};
struct SessionOrganization {
  std::string GUID;
  std::string Name;
  SessionQuota QuotaDefinition;
};
struct SessionSpace {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
};
struct SessionData {
  int ConfigVersion = 0;  // only version 3 is understood; others read as empty
  std::string Target;
  std::string APIVersion;
  std::string AuthorizationEndpoint;
  std::string LoggregatorEndPoint;
  std::string DopplerEndPoint;
  std::string UaaEndpoint;
  std::string RoutingAPIEndpoint;
  std::string AccessToken;
  std::string SSHOAuthClient;
  std::string RefreshToken;
  SessionOrganization OrganizationFields;
  SessionSpace SpaceFields;
  bool SSLDisabled = false;
};

struct TokenClaims {
  std::string UserGUID;   // "user_id"
  std::string Username;   // "user_name"
  std::string UserEmail;  // "email"
};

// The claims of `accessToken`, a type word, a blank and a JSON Web Token
// whose second dot-separated part is the payload in unpadded base64url
// (padding accepted). All empty when any step fails. Never reports errors:
// the token is a secret.
TokenClaims DecodeTokenClaims(std::string_view accessToken);

// The session as one repository over `store`, loaded at first use, exactly
// once, under its own readers-writer lock. A missing file, and a file of
// another version, read as an empty session. A file that cannot be read or
// decoded goes to `onError` (as "Cloud Foundry session file: <error>"); such
// a file, and one of another version, is never overwritten: a write reports
// "refusing to overwrite ..." to `onError` instead. A write merges into the
// loaded document: members this program does not know, at any depth, keep
// their place and their exact text, numbers included. Thread-safe.
class SessionFile {
 public:
  SessionFile(std::shared_ptr<Persistor<nlohmann::ordered_json>> store, ErrorHandler onError);

  // The result of `read(const SessionData&)` under the read lock.
  template <class F>
  auto Read(F&& read) {
    std::shared_lock lock(lock_);
    EnsureLoaded();
    return read(std::as_const(data_));
  }

  // Applies `change` and saves the file as version 3; a failed save (or a
  // refused one, see above) goes to `onError` and the change stays in memory.
  void Update(const std::function<void(SessionData&)>& change);

 private:
  void EnsureLoaded();
  std::optional<std::string> Load();

  std::shared_ptr<Persistor<nlohmann::ordered_json>> store_;
  ErrorHandler onError_;
  LoadOnce loadOnce_;
  std::shared_mutex lock_;
  SessionData data_;
  nlohmann::ordered_json document_;  // the file as loaded, unknown members included
  std::string loadError_;            // set when the file could not be read or decoded
  std::string otherVersion_;         // the file's ConfigVersion when it is not 3
};

}  // namespace oxtel::host::configuration::core_config
