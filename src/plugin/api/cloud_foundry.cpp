#include "plugin/api/cloud_foundry.h"

#include <utility>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/common/http/encoding.h"
#include "util/json_decode.h"
#include "util/utf8.h"

namespace oxtel::plugin::api {
namespace {

using sdk::terminal::Colorize;
using sdk::terminal::ColorizeBold;
using sdk::terminal::kBlue;
using sdk::terminal::kRed;

constexpr std::string_view kOpenAPIVariable = "OPENAPI_SPEC";
// A space of this many pages is far beyond any real one; the limit stops a
// "next_url" that keeps pointing back at itself.
constexpr int kMaxAppPages = 100;
// How much of an unexpected answer goes into the message: enough to show
// what answered (a proxy's page, say) without flooding the terminal.
constexpr std::size_t kBodyExcerptBytes = 200;

// A single error in the list form the other clients print.
std::string listForm(std::string_view error) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about the
  // inlined copy in "[" + std::string(error) + "]".
  std::string form;
  form.reserve(error.size() + 2);
  form += '[';
  form += error;
  form += ']';
  return form;
}

// At most kBodyExcerptBytes of `body`, never cutting a character in two.
std::string excerpt(std::string_view body) {
  std::size_t end = 0;
  while (end < body.size()) {
    const std::size_t size = util::DecodeRune(body.substr(end)).size;
    if (end + size > kBodyExcerptBytes) break;
    end += size;
  }
  return std::string(body.substr(0, end));
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The message for an answer outside 200-299: the API's own description when
// the body is its error record, since that says what went wrong in the
// user's terms (an expired token, an unknown space).
std::string unexpectedStatusMessage(const sdk::http::Response& response) {
  models::CFEnvErrorResponse record;
  if (json::DecodeJson(response.body, record) && !record.Description.empty()) {
    return ColorizeBold(record.Description, kRed);
  }
  return i18n::T("An unexpected error occurred.\nHTTP Status Code: {{.CODE}}\nError: {{.Error}}",
                 {{"CODE", ColorizeBold(std::to_string(response.status), kRed)},
                  {"Error", Colorize(excerpt(response.body), kRed)}});
}

sdk::http::Request authorizedGet(std::string url, std::string_view token) {
  sdk::http::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", std::string(token)});
  return request;
}

// Only a path below the same API keeps the token on the API it was issued
// for; a full URL in an answer could send it anywhere.
bool isApiPath(std::string_view next) { return next.starts_with("/v2/"); }

util::Result<std::vector<models::CFAppsResource>> getApps(std::string_view spaceGUID,
                                                          std::string_view apiURL,
                                                          std::string_view token,
                                                          sdk::http::Transport& transport) {
  std::vector<models::CFAppsResource> apps;
  std::string path = "/v2/spaces/" + sdk::http::EscapePathSegment(spaceGUID) + "/apps";
  for (int page = 1;; ++page) {
    if (page > kMaxAppPages) {
      return util::Fail(i18n::TranslateMessage(
          "The Cloud Foundry API listed the apps of the space on more than {{.LIMIT}} pages.",
          {{"LIMIT", std::to_string(kMaxAppPages)}}));
    }
    auto response = transport.Send(authorizedGet(std::string(apiURL) + path, token));
    if (!response) return util::Fail(listForm(response.error()));
    if (!isSuccess(response->status)) return util::Fail(unexpectedStatusMessage(*response));
    models::CloudFoundryAppsAPIResponse decoded;
    if (auto status = json::DecodeJson(response->body, decoded); !status) {
      return util::Fail(listForm(status.error()));
    }
    for (auto& app : decoded.Resources) apps.push_back(std::move(app));
    if (decoded.NextURL.empty()) return apps;
    if (!isApiPath(decoded.NextURL)) {
      return util::Fail(i18n::TranslateMessage(
          "The Cloud Foundry API gave a next page outside of its own API: {{.URL}}",
          {{"URL", ColorizeBold(decoded.NextURL, kRed)}}));
    }
    path = std::move(decoded.NextURL);
  }
}

class cloudFoundryAPI final : public CloudFoundryAPI {
 public:
  cloudFoundryAPI(std::string apiURL, std::shared_ptr<OpenAPIValidator> validator,
                  std::shared_ptr<sdk::http::Transport> transport)
      : apiURL_(std::move(apiURL)),
        validator_(std::move(validator)),
        transport_(std::move(transport)) {}

  util::Result<std::string> GetAppsOpenAPIURL(std::string_view appName, std::string_view spaceGUID,
                                              std::string_view token) override {
    auto apps = getApps(spaceGUID, apiURL_, token, *transport_);
    if (!apps) return util::Fail(std::move(apps.error()));
    for (const auto& app : *apps) {
      if (app.Entity.Name == appName) return getOpenAPIEndpoint(app, apiURL_, token, *transport_);
    }
    return util::Fail(ColorizeBold(
        i18n::T("{{.APP}} does not exist in this space", {{"APP", std::string(appName)}}), kRed));
  }

 private:
  std::string apiURL_;
  // Kept for the application table, which validates each document.
  std::shared_ptr<OpenAPIValidator> validator_;
  std::shared_ptr<sdk::http::Transport> transport_;
};

// The answer to the environment request was not an environment: the API's
// error record, or something else entirely.
util::Result<std::string> environmentFailure(const models::CFAppsResource& app,
                                             std::string_view rawBody) {
  models::CFEnvErrorResponse record;
  if (!json::DecodeJson(rawBody, record)) {
    return util::Fail(i18n::T(
        "There was an error getting '{{.AppName}}'s' URI and OpenAPI URL. \n{{.Error}}",
        {{"AppName", Colorize(app.Entity.Name, kBlue)}, {"Error", ColorizeBold(rawBody, kRed)}}));
  }
  return util::Fail(ColorizeBold(record.Description, kRed));
}

}  // namespace

std::shared_ptr<CloudFoundryAPI> NewCloudFoundryAPI(
    std::string apiURL, std::shared_ptr<OpenAPIValidator> validator,
    std::shared_ptr<sdk::http::Transport> transport) {
  return std::make_shared<cloudFoundryAPI>(std::move(apiURL), std::move(validator),
                                           std::move(transport));
}

util::Result<std::string> getOpenAPIEndpoint(const models::CFAppsResource& app,
                                             std::string_view apiURL, std::string_view token,
                                             sdk::http::Transport& transport) {
  const std::string url =
      std::string(apiURL) + "/v2/apps/" + sdk::http::EscapePathSegment(app.Metadata.GUID) + "/env";
  auto response = transport.Send(authorizedGet(url, token));
  if (!response) return environmentFailure(app, "");
  if (!isSuccess(response->status)) return util::Fail(unexpectedStatusMessage(*response));

  // The API reports some failures with a success status; the marker can sit
  // anywhere in the body, so the body is searched as text.
  models::CFEnvResponse env;
  if (!json::DecodeJson(response->body, env) ||
      response->body.find("error_code") != std::string::npos) {
    return environmentFailure(app, response->body);
  }

  const nlohmann::ordered_json* path = nullptr;
  if (env.EnvironmentJSON) {
    auto found = env.EnvironmentJSON->find(std::string(kOpenAPIVariable));
    if (found != env.EnvironmentJSON->end()) path = &found->second;
  }
  // Checked before the route: an application without a document has no use
  // for one, and the table must still show it.
  if (path == nullptr || path->is_null() ||
      (path->is_string() && path->get_ref<const std::string&>().empty())) {
    return i18n::T("No OpenAPI path set in environment variable `{{.ENV}}`",
                   {{"ENV", ColorizeBold(kOpenAPIVariable, kBlue)}});
  }
  if (!path->is_string()) {
    return util::Fail(i18n::TranslateMessage(
        "The environment variable `{{.ENV}}` of the app '{{.APP}}' is not a text.",
        {{"ENV", ColorizeBold(kOpenAPIVariable, kBlue)},
         {"APP", ColorizeBold(app.Entity.Name, kBlue)}}));
  }
  const auto& uris = env.ApplicationEnv.VCAPApplication.ApplicationURIs;
  if (uris.empty()) {
    return util::Fail(i18n::TranslateMessage(
        "The app '{{.APP}}' has no route to serve its OpenAPI document from.",
        {{"APP", ColorizeBold(app.Entity.Name, kBlue)}}));
  }

  // Joined as they are: a path without a leading "/" runs on from the host.
  std::string documentURL = "https://" + uris.front() + path->get_ref<const std::string&>();
  if (isValidEndpoint(documentURL, transport)) return documentURL;
  return i18n::T("{{.OPENAPIENDPOINT}}", {{"OPENAPIENDPOINT", Colorize(documentURL, kRed)}});
}

bool isValidEndpoint(std::string_view url, sdk::http::Transport& transport) {
  sdk::http::Request request;
  request.url = std::string(url);
  auto response = transport.Send(request);
  return response && response->status == 200;
}

}  // namespace oxtel::plugin::api
