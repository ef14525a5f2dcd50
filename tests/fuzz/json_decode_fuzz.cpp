// Feeds one input to every record the program decodes from a service answer
// or a configuration file, through the decoding the clients and stores use.
// The first byte picks nothing: every record sees every input, so the corpus
// stays plain JSON.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/cirrova/configuration/core_config/models.h"
#include "host/cirrova/configuration/core_config/session_file.h"
#include "host/cirrova/configuration/persistor.h"
#include "host/cirrova/token_refresher/token_refresher.h"
#include "host/plugin/plugin.h"
#include "host/plugin/plugin_config.h"
#include "plugin/models/cloud_foundry.h"
#include "plugin/models/sdk_generator.h"
#include "util/json_decode.h"
#include "util/json_record.h"

namespace {

using namespace oxtel;
namespace models = plugin::models;
namespace core_config = host::configuration::core_config;

// Encoding runs only for input that decoded, so the encoder sees records the decoder can really
// produce. Both results are dropped: malformed input is an ordinary outcome here, and a run fails
// only by crashing or tripping a sanitizer.
template <class T>
void DecodeAndEncode(std::string_view text) {
  // The empty braces value-initialise the record, so a plain member that the input does not
  // mention is not read uninitialised when the record is encoded.
  T record{};
  if (json::DecodeJson(text, record)) (void)json::EncodeCompact(record);
}

// A store over text in memory, as the session file and the plugin's own
// configuration are read and written.
class MemoryStore final : public host::configuration::Persistor<nlohmann::ordered_json> {
 public:
  explicit MemoryStore(std::string_view text) : text_(text) {}
  host::configuration::LoadStatus Load(nlohmann::ordered_json& record) override {
    // Each load decodes the current text again, so a load that follows a Save sees what was saved.
    // A failed decode becomes a LoadError carrying the decoder's message.
    if (auto decoded = json::DecodeJson(text_, record); !decoded) {
      return std::unexpected(host::configuration::LoadError{false, decoded.error().message});
    }
    return {};
  }
  util::Status Save(const nlohmann::ordered_json& record) override {
    // The record is encoded before the text is touched, so a failed encoding returns its message
    // and leaves the earlier text in place.
    auto encoded = host::configuration::EncodeForFile(record);
    if (!encoded) return util::Fail(std::move(encoded.error().message));
    text_ = std::move(*encoded);
    return {};
  }

 private:
  // An owned copy of the input, which Save can replace without touching the fuzzer's read-only
  // buffer.
  std::string text_;
};

// Takes the input through a session's life: load it, pass the access token found in it to the
// claim decoder, then change two fields and save over whatever was loaded. The error callback
// ignores its message, since unreadable input is expected.
void Session(std::string_view text) {
  core_config::SessionFile session(std::make_shared<MemoryStore>(text), [](std::string_view) {});
  const std::string token =
      session.Read([](const core_config::SessionData& data) { return data.AccessToken; });
  (void)core_config::DecodeTokenClaims(token);
  session.Update([](core_config::SessionData& data) {
    data.AccessToken = "bearer a.b.c";
    data.SpaceFields.Name = "dev";
  });
}

// Asks for each key through every typed getter, whatever the input holds there, so that mismatched
// conversions run too: with {"a": "x"} the text is also requested as a number, a bool, a map and
// lists. The keys include a pair differing only in case and the empty key. Set and Erase come
// last, so the reads above them see the input's own values.
void PluginConfig(std::string_view text) {
  host::plugin::pluginConfigImpl config(std::make_unique<MemoryStore>(text));
  for (const char* key : {"a", "A", "", "x"}) {
    (void)config.GetString(key);
    (void)config.GetInt(key);
    (void)config.GetFloat(key);
    (void)config.GetBool(key);
    (void)config.GetStringMapString(key);
    (void)config.GetStringSlice(key);
    (void)config.GetIntSlice(key);
    (void)config.GetFloatSlice(key);
  }
  (void)config.Set("a", host::plugin::Value(1));
  (void)config.Erase("x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A view of the raw bytes, not NUL-terminated; its length is the sole bound for the decoders.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DecodeAndEncode<models::SdkGenResponse>(text);
  DecodeAndEncode<models::JobStatusResponse>(text);
  DecodeAndEncode<models::OpenAPIValidatorResponse>(text);
  DecodeAndEncode<models::SdkGenErrorResponse>(text);
  DecodeAndEncode<models::SdkGenParseError>(text);
  DecodeAndEncode<models::CloudFoundryAppsAPIResponse>(text);
  DecodeAndEncode<models::GetSpaceGUIDResponse>(text);
  DecodeAndEncode<models::CFEnvResponse>(text);
  DecodeAndEncode<models::CFEnvErrorResponse>(text);
  DecodeAndEncode<host::token_refresher::uaaTokenResponse>(text);
  DecodeAndEncode<host::token_refresher::uaaErrorResponse>(text);
  DecodeAndEncode<core_config::CRConfigData>(text);
  DecodeAndEncode<host::plugin::PluginMetadata>(text);
  Session(text);
  PluginConfig(text);
  return 0;
}
