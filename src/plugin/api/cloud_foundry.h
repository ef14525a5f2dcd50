// The Cloud Foundry application client: reads the applications of a space
// from the Cloud Foundry API (version 2) and finds where each one serves its
// OpenAPI document. An application announces the document through its
// user-provided variable OPENAPI_SPEC, a path on the application's own route.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugin/models/cloud_foundry.h"
#include "sdk/common/http/transport.h"
#include "util/result.h"

namespace oxtel::plugin::api {

class OpenAPIValidator;

// A space without applications: what the table operations give instead of
// a table. Not an error; the list command reports it in its own words.
struct NoAppsInSpace {};
// The application table text of a space, or NoAppsInSpace.
using SpaceAppTable = std::variant<std::string, NoAppsInSpace>;

// Where an application serves its OpenAPI document, as findOpenAPIEndpoint
// found it.
struct OpenAPIEndpoint {
  // The document URL; nullopt when OPENAPI_SPEC is absent, null or empty.
  std::optional<std::string> url{};
  // Whether a GET of `url` answered 200 (isValidEndpoint).
  bool answers = false;
};

// What the table shows of one application besides its record: the text
// getOpenAPIEndpoint gave and the verdict on the document.
struct AppRow {
  std::string openAPIURL;
  bool isValid = false;
  // What openAPIURL was made from: the document URL, if one is set, and
  // whether it answered.
  OpenAPIEndpoint endpoint{};
  // Whether the validator was asked (a "STARTED" application only).
  bool verdictSought = false;
};

// The applications of a space and their table rows (app_table.h), in the
// same order.
struct AppListing {
  std::vector<models::CFAppsResource> apps;
  std::vector<AppRow> rows;
};
// The applications of a space, or NoAppsInSpace.
using SpaceAppListing = std::variant<AppListing, NoAppsInSpace>;

// Every error text is the finished, translated and partly coloured message
// for the user; callers print it as it is. What the API says in them has
// been made safe to print (util::SafeText), and a raw body is shown as its
// first 200 bytes.
class CloudFoundryAPI {
 public:
  virtual ~CloudFoundryAPI() = default;

  // What getOpenAPIEndpoint gives for the first application of space
  // `spaceGUID` named exactly `appName` (letter case counts): the document
  // URL, that URL in red when it does not answer, or the "No OpenAPI path
  // set" text. Errors: the application is not in the space (every page of
  // it is read), or the API or the application's environment failed.
  // `token` is the whole Authorization value ("Bearer ...").
  virtual util::Result<std::string> GetAppsOpenAPIURL(std::string_view appName,
                                                      std::string_view spaceGUID,
                                                      std::string_view token) = 0;

  // The application table of space `spaceGUID` (see app_table.h), with or
  // without the URL column: every page of applications is read, then each
  // application's document is looked up and, when it runs, validated. A
  // space whose first page announces no applications gives NoAppsInSpace
  // and nothing more is asked. Errors: the applications cannot be read (the
  // transport's or decoder's error in list form, or the API's answer outside
  // 200-299), or the first application whose document URL cannot be
  // determined.
  virtual util::Result<SpaceAppTable> GetValidatedAppsWithURLs(std::string_view spaceGUID,
                                                               std::string_view token) = 0;
  virtual util::Result<SpaceAppTable> GetValidatedAppsWithoutURLs(std::string_view spaceGUID,
                                                                  std::string_view token) = 0;
  // What the table shows, as records: the applications in the table's order
  // and their rows, looked up the same way and with the same errors.
  virtual util::Result<SpaceAppListing> GetValidatedApps(std::string_view spaceGUID,
                                                         std::string_view token) = 0;
};

// A client of the API at `apiURL` (no trailing slash) that sends through
// `transport`. `validator` judges the documents of the application table;
// it may be null when only GetAppsOpenAPIURL is used. The client keeps no
// state between calls; the table operations look applications up on helper
// threads, so `transport` and `validator` must allow concurrent calls.
std::shared_ptr<CloudFoundryAPI> NewCloudFoundryAPI(
    std::string apiURL, std::shared_ptr<OpenAPIValidator> validator,
    std::shared_ptr<sdk::http::Transport> transport);

// The GUID of the space named exactly `space` (letter case counts) among the
// spaces of user `userGUID`, read from the API at `api` with the
// Authorization value `token`, page after page until it is found. `org` is
// the organisation's name for the not-found message. Errors (finished,
// translated texts): no answer or an undecodable one ("Unable to retrieve
// space GUID."), an answer outside 200-299 (the API's description), a next
// page outside the API or too many pages, and the space not found.
util::Result<std::string> getSpaceGUIDFromUserGUID(std::string_view api, std::string_view token,
                                                   std::string_view space,
                                                   std::string_view userGUID, std::string_view org,
                                                   sdk::http::Transport& transport);

// Reads the environment of `app` and joins "https://", its first route and
// its OPENAPI_SPEC (both made safe to print) into the document URL, and asks
// whether it answers. Errors as getOpenAPIEndpoint's. At most two requests.
util::Result<OpenAPIEndpoint> findOpenAPIEndpoint(const models::CFAppsResource& app,
                                                  std::string_view apiURL, std::string_view token,
                                                  sdk::http::Transport& transport);

// The text getOpenAPIEndpoint gives for `endpoint`: the URL, the URL in red
// when it does not answer, or the "No OpenAPI path set" text.
std::string openAPIEndpointText(const OpenAPIEndpoint& endpoint);

// Reads the environment of `app` and joins "https://", its first route and
// its OPENAPI_SPEC into the document URL. The text is the URL when it
// answers 200 (isValidEndpoint), else the URL in red; or the "No OpenAPI
// path set" text (in blue) when the variable is absent, null or empty.
// Errors: the API's error record (its description in bold red), an answer
// that is neither an environment nor an error record, an OPENAPI_SPEC that
// is not a text, or an application without a route. At most two requests.
util::Result<std::string> getOpenAPIEndpoint(const models::CFAppsResource& app,
                                             std::string_view apiURL, std::string_view token,
                                             sdk::http::Transport& transport);

// The message for an answer of the API outside 200-299: the API's own
// description (in bold red) when the body is its error record, else the
// status and the start of the body.
std::string unexpectedStatusMessage(const sdk::http::Response& response);

// Reads a listing of the API at `apiURL` page by page with `token`: GETs
// `path`, hands each 2xx body to `page`, and continues with the "next_url"
// that `page` returns until it returns "". A next page must be a path below
// "/v2/" of the same API, so the token never travels elsewhere; at most
// kMaxPages pages are read (`tooManyPages` is the message id, with the
// placeholder {{.LIMIT}}, for more). Errors: `requestFailed` of the
// transport's error, unexpectedStatusMessage, or the error `page` returns.
inline constexpr int kMaxPages = 100;
util::Status readPages(std::string_view apiURL, std::string path, std::string_view token,
                       sdk::http::Transport& transport, std::string_view tooManyPages,
                       const std::function<std::string(std::string_view)>& requestFailed,
                       const std::function<util::Result<std::string>(const std::string&)>& page);

// True exactly when a GET of `url`, sent without credentials and following
// redirects, ends in status 200.
bool isValidEndpoint(std::string_view url, sdk::http::Transport& transport);

}  // namespace oxtel::plugin::api
