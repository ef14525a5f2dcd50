/*
 * Turns Cloud Foundry API answers into a space GUID, an application list or the place of an
 * OpenAPI document. Listings go through readPages, which owns the request loop and hands each body
 * to a callback that decodes it and returns the next path. The client class collects a space's
 * applications that way, then passes them to findOpenAPIDocument or to the table code. That lookup
 * reads the application's environment, builds a URL and lets probeDocumentURL try it. API requests
 * carry the token, while the probe does not. Failures come back as finished message texts, but a
 * missing variable or an unanswered URL is an ordinary result.
 */
#include "plugin/api/cloud_foundry.h"

#include <optional>
#include <utility>
#include <vector>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/encoding.h"
#include "plugin/api/app_table.h"
#include "plugin/api/list_form.h"
#include "plugin/i18n/i18n.h"
#include "util/json_decode.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::api {
namespace {

using host::terminal::Colorize;
using host::terminal::ColorizeBold;
using host::terminal::kBlue;
using host::terminal::kRed;
using host::terminal::kWhite;

constexpr std::string_view kOpenAPIVariable = "OPENAPI_SPEC";
// How much of an unexpected answer goes into the message: enough to show
// what answered (a proxy's page, say) without flooding the terminal.
constexpr std::size_t kBodyExcerptBytes = 200;

// A single error in the list form the other clients print.
std::string listForm(std::string_view error) { return "[" + util::SafeText(error) + "]"; }

// At most kBodyExcerptBytes of `body`, never cutting a character in two.
std::string excerpt(std::string_view body) {
  // Grows by whole characters, so `end` is always a character boundary. With 199 one-byte
  // characters followed by a three-byte one, 199 + 3 = 202 exceeds 200 and the excerpt stops at
  // 199 bytes.
  std::size_t end = 0;
  while (end < body.size()) {
    const std::size_t size = util::DecodeRune(body.substr(end)).size;
    if (end + size > kBodyExcerptBytes) break;
    end += size;
  }
  return std::string(body.substr(0, end));
}

// Both bounds are inclusive: 204 passes, 199 and 300 do not. The document probe is stricter and
// does not use this test.
bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The token goes into the header unchanged, so it must already include its scheme. Use this only
// for URLs built from the API's own base.
host::http::Request authorizedGet(std::string url, std::string_view token) {
  host::http::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", std::string(token)});
  return request;
}

// Only a path below the same API keeps the token on the API it was issued
// for; a full URL in an answer could send it anywhere.
bool isApiPath(std::string_view next) { return next.starts_with("/v2/"); }

// The applications of a space, from every page, and the number the first
// page announced.
struct SpaceApps {
  std::vector<models::CFAppsResource> apps;
  // Kept apart from apps.size() because GetValidatedApps decides by this announced number whether
  // the space is empty.
  int totalResults = 0;
};

// Supplies readPages with two callbacks: one puts a transport error in list form, the other
// decodes a page and appends its applications. Both locals are captured by reference, which works
// because readPages makes its calls before it returns.
util::Result<SpaceApps> getApps(std::string_view spaceGUID, std::string_view apiURL,
                                std::string_view token, host::http::Transport& transport) {
  SpaceApps result;
  bool first = true;
  auto read = readPages(
      apiURL, "/v2/spaces/" + host::http::EscapePathSegment(spaceGUID) + "/apps", token, transport,
      "The Cloud Foundry API listed the apps of the space on more than {{.LIMIT}} pages.",
      [](std::string_view error) { return listForm(error); },
      [&](const std::string& body) -> util::Result<std::string> {
        models::CloudFoundryAppsAPIResponse decoded;
        if (auto status = json::DecodeJson(body, decoded); !status) {
          return util::Fail(listForm(status.error().message));
        }
        // Later pages must not overwrite the total, so it is taken once, while `first` still
        // holds.
        if (first) result.totalResults = decoded.TotalResults;
        first = false;
        // Records are appended in the order the API sent them. GetAppsOpenAPIURL relies on that
        // order to pick the first match, and the table shows it.
        for (auto& app : decoded.Resources) result.apps.push_back(std::move(app));
        return std::move(decoded.NextURL);
      });
  // A failure on a later page discards the applications already collected; callers never see a
  // partial list.
  if (!read) return util::Fail(std::move(read.error()));
  return result;
}

// Binds one API address, validator and transport to the interface. The methods assign no member,
// so calls share nothing but these three. Each public operation starts from getApps, directly or
// through table.
class cloudFoundryAPI final : public CloudFoundryAPI {
 public:
  cloudFoundryAPI(std::string apiURL, std::shared_ptr<OpenAPIValidator> validator,
                  std::shared_ptr<host::http::Transport> transport)
      : apiURL_(std::move(apiURL)),
        validator_(std::move(validator)),
        transport_(std::move(transport)) {}

  util::Result<AppDocument> GetAppsOpenAPIURL(std::string_view appName, std::string_view spaceGUID,
                                              std::string_view token) override {
    OXTEL_TRY_ASSIGN(auto apps, getApps(spaceGUID, apiURL_, token, *transport_));
    for (const auto& app : apps.apps) {
      // The first match ends the search, so a second application with the same name is ignored.
      // The comparison is on the raw name, before any cleaning for display.
      if (app.Entity.Name == appName) return findOpenAPIDocument(app, apiURL_, token, *transport_);
    }
    return AppNotInSpace{};
  }

  util::Result<SpaceAppTable> GetValidatedAppsWithURLs(std::string_view spaceGUID,
                                                       std::string_view token) override {
    return table(spaceGUID, token, true);
  }

  util::Result<SpaceAppTable> GetValidatedAppsWithoutURLs(std::string_view spaceGUID,
                                                          std::string_view token) override {
    return table(spaceGUID, token, false);
  }

  util::Result<SpaceAppListing> GetValidatedApps(std::string_view spaceGUID,
                                                 std::string_view token) override {
    OXTEL_TRY_ASSIGN(auto apps, getApps(spaceGUID, apiURL_, token, *transport_));
    // Tested before the validator, so a space announced as empty gives NoAppsInSpace even when
    // validator_ is null.
    if (apps.totalResults < 1) return NoAppsInSpace{};
    // The next line dereferences validator_, so a client built without one has to stop here with
    // an error.
    if (validator_ == nullptr) return util::Fail("no validator for the application table");
    OXTEL_TRY_ASSIGN(auto rows, lookUpApps(*validator_, apps.apps, apiURL_, token, *transport_));
    // The rows are computed from apps.apps before it is moved into the listing; moving it earlier
    // would leave lookUpApps an empty list.
    return AppListing{std::move(apps.apps), std::move(rows)};
  }

 private:
  // Shared by both table operations. `withURLs` affects only the rendering: the lookups and
  // validations are the same, so leaving out the column saves no requests.
  util::Result<SpaceAppTable> table(std::string_view spaceGUID, std::string_view token,
                                    bool withURLs) {
    OXTEL_TRY_ASSIGN(auto listing, GetValidatedApps(spaceGUID, token));
    if (const auto* found = std::get_if<AppListing>(&listing)) {
      return renderAppTable(found->apps, found->rows, withURLs);
    }
    return NoAppsInSpace{};
  }

  // Paths starting with "/" are appended directly, so a trailing slash here would produce "//v2/".
  std::string apiURL_;
  // Judges the documents of the application table.
  std::shared_ptr<OpenAPIValidator> validator_;
  // Shared ownership keeps the transport alive as long as the client; the free functions only
  // borrow it by reference during a call.
  std::shared_ptr<host::http::Transport> transport_;
};

// The message of a failed space lookup: `error` in list form, in white.
std::string spaceLookupFailure(std::string_view error) {
  return i18n::T(
      "Unable to retrieve space GUID.\nError:{{.Error}}",
      {{"Error", Colorize(ListForm(std::vector<std::string>{std::string(error)}), kWhite)}});
}

// The answer to the environment request was not an environment: the API's
// error record, or something else entirely.
std::unexpected<util::Error> environmentFailure(const models::CFAppsResource& app,
                                                std::string_view rawBody) {
  models::CFEnvErrorResponse record;
  // A body that does not decode as an error record is quoted, cut to the excerpt limit and
  // cleaned, together with the application's name. A decoded record gives its description alone.
  if (!json::DecodeJson(rawBody, record)) {
    return util::Fail(
        i18n::T("There was an error getting '{{.AppName}}'s' URI and OpenAPI URL. \n{{.Error}}",
                {{"AppName", Colorize(util::SafeText(app.Entity.Name), kBlue)},
                 {"Error", ColorizeBold(util::SafeText(excerpt(rawBody)), kRed)}}));
  }
  return util::Fail(ColorizeBold(util::SafeText(record.Description), kRed));
}

}  // namespace

std::shared_ptr<CloudFoundryAPI> NewCloudFoundryAPI(
    std::string apiURL, std::shared_ptr<OpenAPIValidator> validator,
    std::shared_ptr<host::http::Transport> transport) {
  return std::make_shared<cloudFoundryAPI>(std::move(apiURL), std::move(validator),
                                           std::move(transport));
}

util::Result<std::string> getSpaceGUIDFromUserGUID(std::string_view api, std::string_view token,
                                                   std::string_view space,
                                                   std::string_view userGUID, std::string_view org,
                                                   host::http::Transport& transport) {
  // Stays empty until a name matches, which lets the code after the loop tell a match from a
  // listing that ran out.
  std::optional<std::string> found;
  auto read = readPages(
      api, "/v2/users/" + host::http::EscapePathSegment(userGUID) + "/spaces", token, transport,
      "The Cloud Foundry API listed the spaces of the user on more than {{.LIMIT}} pages.",
      spaceLookupFailure, [&](const std::string& body) -> util::Result<std::string> {
        models::GetSpaceGUIDResponse decoded;
        if (auto status = json::DecodeJson(body, decoded); !status) {
          return util::Fail(spaceLookupFailure(status.error().message));
        }
        for (const auto& resource : decoded.Resources) {
          if (resource.Entity.Name == space) {
            found = resource.Metadata.GUID;
            // An empty next path tells readPages to stop, so pages after the match are not
            // requested. The GUID travels through `found`, since the return value means only "next
            // page".
            return std::string();
          }
        }
        return std::move(decoded.NextURL);
      });
  if (!read) return util::Fail(std::move(read.error()));
  if (found) return std::move(*found);
  // Reached only when the listing ended normally without a match; a failed read has already
  // returned its own error.
  return util::Fail(
      i18n::T("Space: '{{.Space}}' not found in current Org: '{{.Org}}",
              {{"Space", ColorizeBold(space, kBlue)}, {"Org", ColorizeBold(org, kBlue)}}));
}

std::string appNotInSpaceMessage(std::string_view appName) {
  return ColorizeBold(
      i18n::T("{{.APP}} does not exist in this space", {{"APP", std::string(appName)}}), kRed);
}

std::string noOpenAPIPathMessage() {
  return i18n::T("No OpenAPI path set in environment variable `{{.ENV}}`",
                 {{"ENV", ColorizeBold(kOpenAPIVariable, kBlue)}});
}

util::Result<AppDocument> findOpenAPIDocument(const models::CFAppsResource& app,
                                              std::string_view apiURL, std::string_view token,
                                              host::http::Transport& transport) {
  const std::string url =
      std::string(apiURL) + "/v2/apps/" + host::http::EscapePathSegment(app.Metadata.GUID) + "/env";
  auto response = transport.Send(authorizedGet(url, token));
  if (!response) return environmentFailure(app, "");
  // Answers outside 200-299 are explained here. Failures reported under a success status need the
  // body checks below.
  if (!isSuccess(response->status)) return util::Fail(unexpectedStatusMessage(*response));

  // The API reports some failures with a success status; the marker can sit
  // anywhere in the body, so the body is searched as text.
  models::CFEnvResponse env;
  // Either condition is enough: a body that does not decode as an environment, or one that
  // contains the marker even though it decodes.
  if (!json::DecodeJson(response->body, env) ||
      response->body.find("error_code") != std::string::npos) {
    return environmentFailure(app, response->body);
  }

  // Points into `env`, so it is valid only while `env` lives and its map is unchanged. Null means
  // the variable, or the whole user-provided block, is absent.
  const nlohmann::ordered_json* path = nullptr;
  if (env.EnvironmentJSON) {
    auto found = env.EnvironmentJSON->find(std::string(kOpenAPIVariable));
    if (found != env.EnvironmentJSON->end()) path = &found->second;
  }
  // Checked before the route: an application without a document has no use
  // for one, and the table must still show it.
  if (path == nullptr || path->is_null() ||
      (path->is_string() && path->get_ref<const std::string&>().empty())) {
    return NoOpenAPIPathSet{};
  }
  // A JSON number, flag, list or object ends up here: a value of 8080 without quotes is an error,
  // whereas null was already treated as not set.
  if (!path->is_string()) {
    return util::Fail(i18n::TranslateMessage(
        "The environment variable `{{.ENV}}` of the app '{{.APP}}' is not a text.",
        {{"ENV", ColorizeBold(kOpenAPIVariable, kBlue)},
         {"APP", ColorizeBold(util::SafeText(app.Entity.Name), kBlue)}}));
  }
  // Only the first route is used; further routes are not tried if that one fails to answer.
  const auto& uris = env.ApplicationEnv.VCAPApplication.ApplicationURIs;
  if (uris.empty()) {
    return util::Fail(i18n::TranslateMessage(
        "The app '{{.APP}}' has no route to serve its OpenAPI document from.",
        {{"APP", ColorizeBold(util::SafeText(app.Entity.Name), kBlue)}}));
  }

  // Joined as they are: a path without a leading "/" runs on from the host.
  // The parts are made safe first, since the URL is also shown to the user.
  std::string documentURL = "https://" + util::SafeText(uris.front()) +
                            util::SafeText(path->get_ref<const std::string&>());
  // With the route "host", the path "/doc" gives "host/doc" after the scheme, while "doc" gives
  // "hostdoc". An unanswered URL is still a successful result of this function.
  return probeDocumentURL(std::move(documentURL), transport);
}

util::Result<std::string> getOpenAPIEndpoint(const models::CFAppsResource& app,
                                             std::string_view apiURL, std::string_view token,
                                             host::http::Transport& transport) {
  OXTEL_TRY_ASSIGN(auto document, findOpenAPIDocument(app, apiURL, token, transport));
  return openAPIEndpointText(document);
}

std::string openAPIEndpointText(const AppDocument& document) {
  if (const auto* found = std::get_if<AppDocumentURL>(&document)) return found->url;
  if (const auto* unanswered = std::get_if<UnansweredDocumentURL>(&document)) {
    return i18n::T("{{.OPENAPIENDPOINT}}", {{"OPENAPIENDPOINT", Colorize(unanswered->url, kRed)}});
  }
  return noOpenAPIPathMessage();
}

std::string unexpectedStatusMessage(const host::http::Response& response) {
  // The API's own description says what went wrong in the user's terms (an
  // expired token, an unknown space).
  models::CFEnvErrorResponse record;
  // Both conditions matter: a record with an empty description would print a blank message, so it
  // falls through to the status and excerpt.
  if (json::DecodeJson(response.body, record) && !record.Description.empty()) {
    return ColorizeBold(util::SafeText(record.Description), kRed);
  }
  return i18n::T("An unexpected error occurred.\nHTTP Status Code: {{.CODE}}\nError: {{.Error}}",
                 {{"CODE", ColorizeBold(std::to_string(response.status), kRed)},
                  {"Error", Colorize(util::SafeText(excerpt(response.body)), kRed)}});
}

util::Status readPages(std::string_view apiURL, std::string path, std::string_view token,
                       host::http::Transport& transport, std::string_view tooManyPages,
                       const std::function<std::string(std::string_view)>& requestFailed,
                       const std::function<util::Result<std::string>(const std::string&)>& page) {
  // A listing of this many pages is far beyond any real one; the limit stops
  // a "next_url" that keeps pointing back at itself.
  for (int count = 1;; ++count) {
    // Checked before sending, so request 101 is never made. A listing of exactly 100 pages
    // succeeds, because the empty next path on page 100 returns first.
    if (count > kMaxPages) {
      return util::Fail(
          i18n::TranslateMessage(tooManyPages, {{"LIMIT", std::to_string(kMaxPages)}}));
    }
    auto response = transport.Send(authorizedGet(std::string(apiURL) + path, token));
    // `requestFailed` words only the case where no answer arrived; bad statuses and undecodable
    // bodies have messages of their own.
    if (!response) return util::Fail(requestFailed(response.error().message));
    if (!isSuccess(response->status)) return util::Fail(unexpectedStatusMessage(*response));
    OXTEL_TRY_ASSIGN(auto next, page(response->body));
    if (next.empty()) return {};
    // Checked before the path is used. A full URL or "v2/apps" without the leading slash is
    // refused, and the refused value is cleaned because it comes from the answer.
    if (!isApiPath(next)) {
      return util::Fail(i18n::TranslateMessage(
          "The Cloud Foundry API gave a next page outside of its own API: {{.URL}}",
          {{"URL", ColorizeBold(util::SafeText(next), kRed)}}));
    }
    path = std::move(next);
  }
}

AppDocument probeDocumentURL(std::string url, host::http::Transport& transport) {
  host::http::Request request;
  // Copied, not moved, because `url` is moved into the result afterwards. No Authorization header
  // is added: this address is on the application's route, not on the API.
  request.url = url;
  auto response = transport.Send(request);
  if (!response) {
    // `status` keeps its default of 0, which marks that no answer arrived.
    return UnansweredDocumentURL{.url = std::move(url),
                                 .error = std::move(response.error().message)};
  }
  // Only 200 counts, so 204 is also reported as unanswered, with its status and an empty error
  // text.
  if (response->status != 200) {
    return UnansweredDocumentURL{.url = std::move(url), .status = response->status, .error = {}};
  }
  return AppDocumentURL{std::move(url)};
}

// Sends a real request on each call and keeps only the yes or no; call probeDocumentURL when the
// status or error is needed too.
bool isValidEndpoint(std::string_view url, host::http::Transport& transport) {
  return std::holds_alternative<AppDocumentURL>(probeDocumentURL(std::string(url), transport));
}

}  // namespace oxtel::plugin::api
