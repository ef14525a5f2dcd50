// The Cloud Foundry application client: reads the applications of a space
// from the Cloud Foundry API (version 2) and finds where each one serves its
// OpenAPI document. An application announces the document through its
// user-provided variable OPENAPI_SPEC, a path on the application's own route.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/common/http/transport.h"
#include "plugin/models/cloud_foundry.h"
#include "util/result.h"

namespace oxtel::plugin::api {

class OpenAPIValidator;

// A space without applications: what the table operations give instead of
// a table. Not an error; the list command reports it in its own words.
struct NoAppsInSpace {};
// The application table text of a space, or NoAppsInSpace.
using SpaceAppTable = std::variant<std::string, NoAppsInSpace>;

// Where an application serves its OpenAPI document, as far as a lookup found
// out: the document URL (it answered 200); no OPENAPI_SPEC (absent, null or
// empty); a document URL that did not answer 200, with the final status or,
// when no answer arrived, the transport's error; or no application of that
// name in the space (GetAppsOpenAPIURL only). URLs have been made safe to
// print (util::SafeText).
struct AppDocumentURL {
  std::string url;
};
struct NoOpenAPIPathSet {};
struct UnansweredDocumentURL {
  std::string url;
  long status = 0;    // 0 when no answer arrived
  std::string error;  // the transport's error, when no answer arrived
};
struct AppNotInSpace {};
using AppDocument =
    std::variant<AppDocumentURL, NoOpenAPIPathSet, UnansweredDocumentURL, AppNotInSpace>;

// What the table shows of one application besides its record: the text
// openAPIEndpointText made of its document lookup and the verdict on the
// document.
struct AppRow {
  std::string openAPIURL;
  bool isValid = false;
  // What openAPIURL was made from (never AppNotInSpace).
  AppDocument document{NoOpenAPIPathSet{}};
  // Whether the validator was asked: a "STARTED" application whose document
  // answered at its URL.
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

  // What findOpenAPIDocument finds for the first application of space
  // `spaceGUID` named exactly `appName` (letter case counts), or
  // AppNotInSpace when no application has that name (every page of the
  // space is read). Errors: the API or the application's environment
  // failed. `token` is the whole Authorization value ("Bearer ...").
  virtual util::Result<AppDocument> GetAppsOpenAPIURL(std::string_view appName,
                                                      std::string_view spaceGUID,
                                                      std::string_view token) = 0;

  // The application table of space `spaceGUID` (see app_table.h), with or
  // without the URL column: every page of applications is read, then each
  // application's document is looked up and, when the application runs and
  // its document answered at its URL, validated. A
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
    std::shared_ptr<host::http::Transport> transport);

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
                                                   host::http::Transport& transport);

// Reads the environment of `app` and joins "https://", its first route and
// its OPENAPI_SPEC into the document URL, which probeDocumentURL then tries;
// NoOpenAPIPathSet when the variable is absent, null or empty (never
// AppNotInSpace). Errors: the API's error record (its description in bold
// red), an answer that is neither an environment nor an error record, an
// OPENAPI_SPEC that is not a text, or an application without a route. At
// most two requests.
util::Result<AppDocument> findOpenAPIDocument(const models::CFAppsResource& app,
                                              std::string_view apiURL, std::string_view token,
                                              host::http::Transport& transport);

// `document` as the application table shows it: the URL that answered, an
// unanswered URL in red, or noOpenAPIPathMessage (for NoOpenAPIPathSet and
// AppNotInSpace, which a table never meets).
std::string openAPIEndpointText(const AppDocument& document);

// findOpenAPIDocument as the application table shows it (openAPIEndpointText);
// the same errors.
util::Result<std::string> getOpenAPIEndpoint(const models::CFAppsResource& app,
                                             std::string_view apiURL, std::string_view token,
                                             host::http::Transport& transport);

// "{{.APP}} does not exist in this space" for `appName`, translated, all in
// bold red.
std::string appNotInSpaceMessage(std::string_view appName);
// "No OpenAPI path set in environment variable `OPENAPI_SPEC`", translated,
// the variable's name in bold blue.
std::string noOpenAPIPathMessage();

// The message for an answer of the API outside 200-299: the API's own
// description (in bold red) when the body is its error record, else the
// status and the start of the body.
std::string unexpectedStatusMessage(const host::http::Response& response);

// Reads a listing of the API at `apiURL` page by page with `token`: GETs
// `path`, hands each 2xx body to `page`, and continues with the "next_url"
// that `page` returns until it returns "". A next page must be a path below
// "/v2/" of the same API, so the token never travels elsewhere; at most
// kMaxPages pages are read (`tooManyPages` is the message id, with the
// placeholder {{.LIMIT}}, for more). Errors: `requestFailed` of the
// transport's error, unexpectedStatusMessage, or the error `page` returns.
inline constexpr int kMaxPages = 100;
util::Status readPages(std::string_view apiURL, std::string path, std::string_view token,
                       host::http::Transport& transport, std::string_view tooManyPages,
                       const std::function<std::string(std::string_view)>& requestFailed,
                       const std::function<util::Result<std::string>(const std::string&)>& page);

// A GET of `url`, sent without credentials and following redirects:
// AppDocumentURL when it ends in status 200, else UnansweredDocumentURL with
// the final status or the transport's error.
AppDocument probeDocumentURL(std::string url, host::http::Transport& transport);
// True exactly when probeDocumentURL gives AppDocumentURL.
bool isValidEndpoint(std::string_view url, host::http::Transport& transport);

}  // namespace oxtel::plugin::api
