/*
 * Checks the Cloud Foundry client against local fake servers: finding an application or space by
 * name across pages, reading its environment, forming the document URL and probing it. The outcome
 * travels either as a typed value or as the text the table shows, and failures travel as error
 * messages whose wording and colours are compared exactly. The fixtures set English texts and
 * colour, shared state that they reset afterwards. Servers are declared before the transports that
 * talk to them, so that connections close before a server shuts down.
 */
#include "plugin/api/cloud_foundry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/i18n/i18n.h"
#include "support/fake_services.h"
#include "support/http_tls.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::api {
namespace {

using nlohmann::ordered_json;
using testing::FakeAnswer;
using testing::FakeService;
using testing::JsonAnswer;

// The listing path for the space "space-1", used both to register answers and to compare recorded
// targets.
const std::string kSpaceApps = "/v2/spaces/space-1/apps";

// Plain red marks an unanswered URL or the body of an unexpected answer; bold red is for
// descriptions and status codes, bold blue for names inside a sentence.
std::string red(std::string_view text) { return "\x1b[0;31m" + std::string(text) + "\x1b[0m"; }
std::string boldRed(std::string_view text) { return "\x1b[1;31m" + std::string(text) + "\x1b[0m"; }
std::string boldBlue(std::string_view text) { return "\x1b[1;34m" + std::string(text) + "\x1b[0m"; }

// Shaped like an entry of the API's listing. The tests here rely on the guid and the name.
ordered_json app(std::string_view guid, std::string_view name) {
  return {{"metadata", {{"guid", guid}, {"url", "/v2/apps/" + std::string(guid)}}},
          {"entity", {{"name", name}, {"state", "STARTED"}, {"memory", 256}}}};
}

// `total_pages` stays 1 even if a next page is given, so a client that counted pages instead of
// following `next_url` would fail the paging tests. `total_results` is the size of this page,
// which makes it 0 for an empty list. Listings of spaces use the same frame.
std::string appsPage(std::vector<ordered_json> resources, std::string nextURL = "") {
  ordered_json page = {{"total_results", resources.size()},
                       {"total_pages", 1},
                       {"prev_url", nullptr},
                       {"next_url", nullptr},
                       {"resources", resources}};
  // Without an address `next_url` stays null, which is how the last page is marked.
  if (!nextURL.empty()) page["next_url"] = nextURL;
  return page.dump();
}

// An environment answer; `variables` is the user-provided environment_json.
std::string envBody(ordered_json uris, ordered_json variables) {
  return ordered_json{
      {"staging_env_json", ordered_json::object()},
      {"running_env_json", ordered_json::object()},
      {"environment_json", std::move(variables)},
      {"system_env_json", {{"VCAP_SERVICES", ordered_json::object()}}},
      {"application_env_json",
       {{"VCAP_APPLICATION", {{"application_name", "petstore"}, {"application_uris", uris}}}}}}
      .dump();
}

util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// For a server made after the fixture's: created after the server, the
// transport is destroyed first and the server need not wait for its idle
// connection to time out.
std::shared_ptr<host::http::Transport> freshTransport() { return host::http::NewCurlTransport({}); }

// Fills in what the environment lookup needs: the guid for the path and the name for messages. The
// state is left at its default.
models::CFAppsResource resource(std::string guid, std::string name) {
  models::CFAppsResource resource;
  resource.Metadata.GUID = std::move(guid);
  resource.Entity.Name = std::move(name);
  return resource;
}

class CloudFoundryAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    host::terminal::InitColorSupport(colorEnv("true"));
  }
  void TearDown() override {
    i18n::T.Set({});
    host::terminal::InitColorSupport(colorEnv("false"));
  }

  // The client is a temporary that lives until the end of the return statement. Its second
  // argument is null in this file, as the lookups tested here do without it.
  util::Result<AppDocument> lookup(std::string_view name) {
    return NewCloudFoundryAPI(cf_.Url(), nullptr, transport_)
        ->GetAppsOpenAPIURL(name, "space-1", token_);
  }
  // Gives the outcome as the text of the table cell, where lookup() gives the typed one.
  util::Result<std::string> endpoint(const models::CFAppsResource& app) {
    return getOpenAPIEndpoint(app, cf_.Url(), token_, *transport_);
  }

  // Servers first: the transport keeps connections open and must go first.
  FakeService cf_;
  FakeService docs_;
  std::shared_ptr<host::http::Transport> transport_ = host::http::NewCurlTransport({});
  // The user id in the token is the "u-1" that the space lookups below ask for.
  const std::string token_ = "Bearer " + testing::MakeTestJwt("u-1", "alice", "a@example.com");
};

// The document URL is always https; the documents are served over TLS by a
// certificate authority that only this test's transport trusts.
class CloudFoundryAPITlsTest : public CloudFoundryAPITest {
 protected:
  // Must run before a fixture object is built, because the members below take the certificate
  // paths in their initialisers. The files stay in place until the suite ends.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    certificates_ = testing::MakeTestCertificates(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  FakeService tlsDocs_{certificates_.cert_path, certificates_.key_path};
  // Members of the derived class go before those of the base, so this transport is gone before
  // `tlsDocs_` and also before `cf_`, which it talks to as well.
  std::shared_ptr<host::http::Transport> tlsTransport_ =
      host::http::NewCurlTransport(util::Environment({{"SSL_CERT_FILE", certificates_.ca_path}}));

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCertificates certificates_;
};

// The whole path with real TLS: list the space, pick the application, read its environment, join
// the first route with the variable, and fetch the result.
TEST_F(CloudFoundryAPITlsTest, FindsTheAppAndItsReachableDocument) {
  // The route is host and port, as the API lists it.
  const std::string route = tlsDocs_.Url().substr(std::string("https://").size());
  // The wanted application comes second, so a client that took the first entry would ask for the
  // wrong environment.
  cf_.Answer("GET", kSpaceApps,
             JsonAnswer(appsPage({app("g-0", "other"), app("g-1", "petstore")})));
  cf_.Answer(
      "GET", "/v2/apps/g-1/env",
      JsonAnswer(envBody({route, "second.example.com"}, {{"OPENAPI_SPEC", "/swagger.json"}})));
  tlsDocs_.Answer("GET", "/swagger.json", JsonAnswer(R"({"swagger":"2.0"})"));

  auto client = NewCloudFoundryAPI(cf_.Url(), nullptr, tlsTransport_);
  auto url = client->GetAppsOpenAPIURL("petstore", "space-1", token_);

  ASSERT_TRUE(url.has_value()) << url.error().message;
  ASSERT_TRUE(std::holds_alternative<AppDocumentURL>(*url));
  EXPECT_EQ(std::get<AppDocumentURL>(*url).url, "https://" + route + "/swagger.json");
  // One listing and one environment request, in this order, both with the token.
  const auto requests = cf_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kSpaceApps);
  EXPECT_EQ(requests[1].target, "/v2/apps/g-1/env");
  for (const auto& request : requests) EXPECT_EQ(request.Header("Authorization"), token_);
  const auto fetched = tlsDocs_.Requests();
  ASSERT_EQ(fetched.size(), 1u);
  // The document belongs to the application and not to the API, so the user's token must not
  // travel with this request.
  EXPECT_FALSE(fetched[0].HasHeader("Authorization"));
}

TEST_F(CloudFoundryAPITest, NamesMatchExactlyAndTheFirstOfTwoWins) {
  cf_.Answer("GET", kSpaceApps,
             JsonAnswer(appsPage({app("g-1", "petstore"), app("g-2", "petstore")})));
  // No variable is set, so the lookup ends here and the made-up route is never contacted.
  cf_.Answer("GET", "/v2/apps/g-1/env", JsonAnswer(envBody({"petstore.example.com"}, {})));

  auto found = lookup("petstore");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(cf_.RequestsTo("GET", "/v2/apps/g-1/env").size(), 1u);
  // The second application of the same name must not even be asked for its environment.
  EXPECT_TRUE(cf_.RequestsTo("GET", "/v2/apps/g-2/env").empty());

  // Different case, a mere beginning and a trailing blank must all miss. Not finding a name is a
  // value and not an error, so the caller can word it with appNotInSpaceMessage.
  for (const char* name : {"PetStore", "pet", "petstore "}) {
    auto missing = lookup(name);
    ASSERT_TRUE(missing.has_value()) << missing.error().message;
    EXPECT_TRUE(std::holds_alternative<AppNotInSpace>(*missing)) << name;
    EXPECT_EQ(appNotInSpaceMessage(name),
              boldRed(std::string(name) + " does not exist in this space"));
  }
}

TEST_F(CloudFoundryAPITest, GuidsTravelAsSinglePathSegments) {
  // The fake is given decoded paths but records the target as sent, which is why the encoding is
  // compared on `target` further down.
  cf_.Answer("GET", "/v2/spaces/a/b c/apps", JsonAnswer(appsPage({app("d/e", "petstore")})));
  cf_.Answer("GET", "/v2/apps/d/e/env", JsonAnswer(envBody({"x.example.com"}, {})));

  auto found = NewCloudFoundryAPI(cf_.Url(), nullptr, transport_)
                   ->GetAppsOpenAPIURL("petstore", "a/b c", token_);

  ASSERT_TRUE(found.has_value()) << found.error().message;
  const auto requests = cf_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Within a segment "/" becomes %2F and a blank %20; unescaped, "a/b c" would turn into two
  // segments and address another resource.
  EXPECT_EQ(requests[0].target, "/v2/spaces/a%2Fb%20c/apps");
  EXPECT_EQ(requests[1].target, "/v2/apps/d%2Fe/env");
}

// Each case ends before a document would be fetched, so the route h.example.com is never contacted
// and a transport without the test authority is enough.
TEST_F(CloudFoundryAPITest, EnvironmentAnswersBecomeTextsOrErrors) {
  const std::string noPath =
      "No OpenAPI path set in environment variable `" + boldBlue("OPENAPI_SPEC") + "`";
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool ok;
    std::string expected;
  };
  // The order of checks shows in the results. A missing, empty or null variable gives the same
  // text, even when there is no route either; the missing route becomes an error only once a path
  // is set. A status of 200 does not settle the matter: an answer containing `error_code` is read
  // as an error record, even if the words stand inside a variable, and without a description the
  // message is an empty bold red text.
  const Case cases[] = {
      {"no variable", 200, envBody({"h.example.com"}, {{"OTHER", "x"}}), true, noPath},
      {"no environment at all", 200, R"({"application_env_json":{}})", true, noPath},
      {"empty variable", 200, envBody({"h.example.com"}, {{"OPENAPI_SPEC", ""}}), true, noPath},
      {"null variable", 200, envBody({"h.example.com"}, {{"OPENAPI_SPEC", nullptr}}), true, noPath},
      {"no route, no variable", 200, envBody(ordered_json::array(), {}), true, noPath},
      {"variable not a text", 200, envBody({"h.example.com"}, {{"OPENAPI_SPEC", 42}}), false,
       "The environment variable `" + boldBlue("OPENAPI_SPEC") + "` of the app '" +
           boldBlue("petstore") + "' is not a text."},
      {"variable an object", 200, envBody({"h.example.com"}, {{"OPENAPI_SPEC", {{"path", "/x"}}}}),
       false,
       "The environment variable `" + boldBlue("OPENAPI_SPEC") + "` of the app '" +
           boldBlue("petstore") + "' is not a text."},
      {"no route", 200, envBody(ordered_json::array(), {{"OPENAPI_SPEC", "/swagger.json"}}), false,
       "The app '" + boldBlue("petstore") + "' has no route to serve its OpenAPI document from."},
      {"error_code inside a value", 200,
       envBody({"h.example.com"}, {{"OPENAPI_SPEC", "/x"}, {"NOTE", "see error_code"}}), false,
       boldRed("")},
      {"error record with success status", 200,
       R"({"code":10003,"description":"You are not authorized to perform the requested action","error_code":"CF-NotAuthorized"})",
       false, boldRed("You are not authorized to perform the requested action")},
      {"not JSON", 200, "<html>oops</html>", false,
       "There was an error getting '\x1b[0;34mpetstore\x1b[0m's' URI and OpenAPI URL. \n" +
           boldRed("<html>oops</html>")},
      {"error record with error status", 404,
       R"({"code":100004,"description":"The app could not be found: g-1","error_code":"CF-AppNotFound"})",
       false, boldRed("The app could not be found: g-1")},
      {"other error status", 502, "<html>Bad Gateway</html>", false,
       "An unexpected error occurred.\nHTTP Status Code: " + boldRed("502") +
           "\nError: " + red("<html>Bad Gateway</html>")},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count separate.
    FakeService cf;
    auto transport = freshTransport();
    cf.Answer("GET", "/v2/apps/g-1/env", c.status, c.body);
    auto result = getOpenAPIEndpoint(resource("g-1", "petstore"), cf.Url(), token_, *transport);
    // Has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on `c.ok`.
    ASSERT_EQ(result.has_value(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *result : result.error().message, c.expected) << c.what;
    // One request means that a bad answer is not asked for again.
    EXPECT_EQ(cf.RequestCount(), 1u) << c.what;
  }
}

TEST_F(CloudFoundryAPITest, UnreachableDocumentIsTheUrlInRed) {
  const std::string route = docs_.Url().substr(std::string("http://").size());
  cf_.Answer("GET", "/v2/apps/g-1/env", JsonAnswer(envBody({route}, {{"OPENAPI_SPEC", "/api"}})));

  // Nothing speaks TLS on the fake's port, and nothing would answer 200.
  auto result = endpoint(resource("g-1", "petstore"));

  // An unreachable document still counts as a successful lookup: the table shows the red URL
  // instead of ending with an error.
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, red("https://" + route + "/api"));
}

TEST_F(CloudFoundryAPITlsTest, DocumentAnswering404IsTheUrlInRed) {
  const std::string route = tlsDocs_.Url().substr(std::string("https://").size());
  // A path without a leading slash runs straight on from the route.
  cf_.Answer("GET", "/v2/apps/g-1/env",
             JsonAnswer(envBody({route + "/v1"}, {{"OPENAPI_SPEC", "swagger.json"}})));
  tlsDocs_.Answer("GET", "/v1swagger.json", 404, "not here", "text/plain");

  auto result = getOpenAPIEndpoint(resource("g-1", "petstore"), cf_.Url(), token_, *tlsTransport_);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, red("https://" + route + "/v1swagger.json"));
  // The server was reached once, so the red comes from the 404 and not from a failed connection.
  EXPECT_EQ(tlsDocs_.RequestsTo("GET", "/v1swagger.json").size(), 1u);
}

// The lookup tells its outcomes apart by type; the table's texts above are
// made from them.
TEST_F(CloudFoundryAPITlsTest, LookupOutcomesAreTyped) {
  const std::string route = tlsDocs_.Url().substr(std::string("https://").size());
  tlsDocs_.Answer("GET", "/swagger.json", JsonAnswer("{}"));
  tlsDocs_.Answer("GET", "/gone.json", 404, "not here", "text/plain");
  // Four applications, four endings: a document that is served, no variable, a document answering
  // 404, and a port that refuses the connection.
  cf_.Answer("GET", "/v2/apps/g-1/env",
             JsonAnswer(envBody({route}, {{"OPENAPI_SPEC", "/swagger.json"}})));
  cf_.Answer("GET", "/v2/apps/g-2/env", JsonAnswer(envBody({route}, {{"OTHER", "x"}})));
  cf_.Answer("GET", "/v2/apps/g-3/env",
             JsonAnswer(envBody({route}, {{"OPENAPI_SPEC", "/gone.json"}})));
  cf_.Answer("GET", "/v2/apps/g-4/env",
             JsonAnswer(envBody({"127.0.0.1:1"}, {{"OPENAPI_SPEC", "/api.json"}})));
  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
  // returns one. A failed lookup falls back to AppNotInSpace, a type that none of the checks below
  // accepts.
  const auto find = [&](const char* guid) {
    auto found = findOpenAPIDocument(resource(guid, "petstore"), cf_.Url(), token_, *tlsTransport_);
    EXPECT_TRUE(found.has_value()) << found.error().message;
    return found.value_or(AppNotInSpace{});
  };

  const AppDocument served = find("g-1");
  ASSERT_TRUE(std::holds_alternative<AppDocumentURL>(served));
  EXPECT_EQ(std::get<AppDocumentURL>(served).url, "https://" + route + "/swagger.json");

  EXPECT_TRUE(std::holds_alternative<NoOpenAPIPathSet>(find("g-2")));

  const AppDocument missing = find("g-3");
  ASSERT_TRUE(std::holds_alternative<UnansweredDocumentURL>(missing));
  EXPECT_EQ(std::get<UnansweredDocumentURL>(missing).url, "https://" + route + "/gone.json");
  // When an answer came, its status is kept and the error text is empty. When none came, as for
  // g-4, the status is 0 and the error text tells what failed.
  EXPECT_EQ(std::get<UnansweredDocumentURL>(missing).status, 404);
  EXPECT_EQ(std::get<UnansweredDocumentURL>(missing).error, "");

  const AppDocument closed = find("g-4");
  ASSERT_TRUE(std::holds_alternative<UnansweredDocumentURL>(closed));
  const auto& unanswered = std::get<UnansweredDocumentURL>(closed);
  EXPECT_EQ(unanswered.url, "https://127.0.0.1:1/api.json");
  EXPECT_EQ(unanswered.status, 0);
  // The rest of the text comes from the transport, so just the address in it is checked.
  EXPECT_NE(unanswered.error.find("127.0.0.1:1/api.json"), std::string::npos) << unanswered.error;
}

TEST_F(CloudFoundryAPITest, OnlyAFinal200MakesAnEndpointValid) {
  docs_.Answer("GET", "/ok", 200, "{}");
  docs_.Answer("GET", "/created", 201, "{}");
  docs_.Answer("GET", "/missing", 404, "{}");
  // Redirects are followed and the last answer decides: "/moved" ends in 200 and is valid, "/lost"
  // ends in 404 and is not. A 201 does not count, although it is a success status.
  docs_.Answer("GET", "/moved", FakeAnswer{302, "", "text/plain", {{"Location", "/ok"}}});
  docs_.Answer("GET", "/lost", FakeAnswer{302, "", "text/plain", {{"Location", "/missing"}}});

  EXPECT_TRUE(isValidEndpoint(docs_.Url("/ok"), *transport_));
  EXPECT_TRUE(isValidEndpoint(docs_.Url("/moved"), *transport_));
  EXPECT_FALSE(isValidEndpoint(docs_.Url("/created"), *transport_));
  EXPECT_FALSE(isValidEndpoint(docs_.Url("/missing"), *transport_));
  EXPECT_FALSE(isValidEndpoint(docs_.Url("/lost"), *transport_));
  EXPECT_FALSE(isValidEndpoint("http://127.0.0.1:1/closed", *transport_));
  // Covers the redirected requests too: neither hop may carry a token.
  for (const auto& request : docs_.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST_F(CloudFoundryAPITest, FollowsNextPagesOnTheSameApi) {
  // A relative address with several parameters; it has to be requested exactly as given, with its
  // parameters in the same order.
  const std::string next = kSpaceApps + "?order-direction=asc&page=2&results-per-page=1";
  cf_.Handle("GET", kSpaceApps, [&](const testing::RecordedRequest& request) {
    // The first request has no `page` parameter and gets the page without the wanted application,
    // so the name can be found only by going on.
    return request.Query("page") == "2" ? JsonAnswer(appsPage({app("g-2", "petstore")}))
                                        : JsonAnswer(appsPage({app("g-1", "other")}, next));
  });
  cf_.Answer("GET", "/v2/apps/g-2/env", JsonAnswer(envBody({"p.example.com"}, {})));

  auto found = lookup("petstore");

  ASSERT_TRUE(found.has_value()) << found.error().message;
  const auto pages = cf_.RequestsTo("GET", kSpaceApps);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].target, next);
  // The token has to accompany later pages as well, since each is a request of its own to the API.
  EXPECT_EQ(pages[1].Header("Authorization"), token_);
  EXPECT_EQ(cf_.RequestsTo("GET", "/v2/apps/g-2/env").size(), 1u);
}

TEST_F(CloudFoundryAPITest, RefusesNextPagesElsewhere) {
  // Three ways to leave the API: a full URL on another server, an address that begins with "//"
  // and so names its own host, and a path on the same host under another API version. Following
  // one would send the token there.
  for (const std::string& next :
       {docs_.Url(kSpaceApps + "?page=2"), std::string("//evil.example/v2/spaces/space-1/apps"),
        std::string("/v3/apps?page=2")}) {
    FakeService cf;
    auto transport = freshTransport();
    cf.Answer("GET", kSpaceApps, JsonAnswer(appsPage({app("g-1", "other")}, next)));

    auto result = NewCloudFoundryAPI(cf.Url(), nullptr, transport)
                      ->GetAppsOpenAPIURL("petstore", "space-1", token_);

    ASSERT_FALSE(result.has_value()) << next;
    EXPECT_EQ(result.error().message,
              "The Cloud Foundry API gave a next page outside of its own API: " + boldRed(next));
    // The refusal comes before a request is made: the API saw just the first page, and `docs_`,
    // checked after the loop, saw nothing.
    EXPECT_EQ(cf.RequestCount(), 1u);
  }
  EXPECT_EQ(docs_.RequestCount(), 0u);
}

TEST_F(CloudFoundryAPITest, StopsAPagingLoop) {
  // The page names itself as its successor, so following it would never end.
  cf_.Answer("GET", kSpaceApps, JsonAnswer(appsPage({app("g-1", "other")}, kSpaceApps)));

  auto result = lookup("petstore");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "The Cloud Foundry API listed the apps of the space on more than 100 pages.");
  // The limit is exact: 100 pages are read, and instead of a request for page 101 comes the error.
  // Reporting the application as missing would be wrong, as the listing was not read to its end.
  EXPECT_EQ(cf_.RequestCount(), 100u);
}

TEST_F(CloudFoundryAPITest, FailedAppListsAreErrorsNotEmptySpaces) {
  // 199 bytes and then a two-byte character that would end at byte 201.
  const std::string longBody = std::string(199, 'x') + "\xc3\xa9" + "tail";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // A record with a description is reduced to that description, whatever the status. Without one,
  // as in the 404 case, the general form with status and body is used. In the 403 case the escapes
  // are decoded first and cleaned afterwards, so ESC, BEL and CR are replaced while the line feed
  // stays.
  const Case cases[] = {
      {401,
       R"({"code":1000,"description":"Invalid Auth Token","error_code":"CF-InvalidAuthToken"})",
       boldRed("Invalid Auth Token")},
      {403, R"({"description":"Denied\u001b]0;pwned\u0007\r\nOK","error_code":"CF-X"})",
       boldRed("Denied\uFFFD]0;pwned\uFFFD\uFFFD\nOK")},
      {404, R"({"error_code":"CF-NotFound"})",
       "An unexpected error occurred.\nHTTP Status Code: " + boldRed("404") +
           "\nError: " + red(R"({"error_code":"CF-NotFound"})")},
      {500, longBody,
       "An unexpected error occurred.\nHTTP Status Code: " + boldRed("500") +
           "\nError: " + red(std::string(199, 'x'))},
  };
  for (const auto& c : cases) {
    FakeService cf;
    auto transport = freshTransport();
    cf.Answer("GET", kSpaceApps, c.status, c.body);
    auto result = NewCloudFoundryAPI(cf.Url(), nullptr, transport)
                      ->GetAppsOpenAPIURL("petstore", "space-1", token_);
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error().message, c.expected) << c.status;
  }
}

// A listing that announces no applications is an outcome of its own for
// either table, not an error, and nothing more is asked.
TEST_F(CloudFoundryAPITest, EmptySpaceGivesNoAppsInSpace) {
  // `total_results` is 0 here, the announcement that the outcome rests on.
  cf_.Answer("GET", kSpaceApps, JsonAnswer(appsPage({})));
  auto client = NewCloudFoundryAPI(cf_.Url(), nullptr, transport_);
  for (const bool withURLs : {true, false}) {
    auto table = withURLs ? client->GetValidatedAppsWithURLs("space-1", token_)
                          : client->GetValidatedAppsWithoutURLs("space-1", token_);
    ASSERT_TRUE(table.has_value()) << table.error().message;
    EXPECT_TRUE(std::holds_alternative<NoAppsInSpace>(*table)) << withURLs;
  }
  // One listing for each of the two tables and no environment requests.
  EXPECT_EQ(cf_.RequestCount(), 2u);
}

TEST_F(CloudFoundryAPITest, SpaceGuidIsFoundByItsExactNameAmongTheUsersSpaces) {
  const std::string spaces = "/v2/users/u-1/spaces";
  // Spaces need no more than guid and name here; the lookup reads the same two fields as for
  // applications.
  const auto space = [](std::string_view guid, std::string_view name) {
    return ordered_json{{"metadata", {{"guid", guid}}}, {"entity", {{"name", name}}}};
  };
  // "Prod" on the first page must not be taken for "prod", so the lookup has to go on to the
  // second page and return s-2.
  cf_.Handle("GET", spaces, [&](const testing::RecordedRequest& request) {
    return request.Query("page") == "2"
               ? JsonAnswer(appsPage({space("s-2", "prod")}))
               : JsonAnswer(appsPage({space("s-1", "Prod")}, spaces + "?page=2"));
  });

  auto found = getSpaceGUIDFromUserGUID(cf_.Url(), token_, "prod", "u-1", "acme", *transport_);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, "s-2");
  for (const auto& request : cf_.Requests()) EXPECT_EQ(request.Header("Authorization"), token_);

  // Both pages are read again, and neither spelling equals "PROD". Unlike a missing application, a
  // missing space is an error.
  auto missing = getSpaceGUIDFromUserGUID(cf_.Url(), token_, "PROD", "u-1", "acme", *transport_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "Space: '" + boldBlue("PROD") + "' not found in current Org: '" + boldBlue("acme"));

  // A status of 200 with a body that is no JSON must be an error and not an empty list of spaces.
  // Just the beginning is compared, because the parser's own words follow.
  FakeService broken;
  auto transport = freshTransport();
  broken.Answer("GET", spaces, 200, "<html>");
  auto unreadable =
      getSpaceGUIDFromUserGUID(broken.Url(), token_, "prod", "u-1", "acme", *transport);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message.starts_with(
      "Unable to retrieve space GUID.\nError:\x1b[0;37m[invalid JSON"))
      << unreadable.error().message;
}

// Spaces of the same name may belong to other organisations of the user:
// the first one listed wins, and no later page is asked for once it is found.
TEST_F(CloudFoundryAPITest, SpaceLookupStopsAtTheFirstSpaceOfThatName) {
  const std::string spaces = "/v2/users/u-1/spaces";
  const auto space = [](std::string_view guid, std::string_view name) {
    return ordered_json{{"metadata", {{"guid", guid}}}, {"entity", {{"name", name}}}};
  };
  // The second page also holds a match, so a lookup that read on and took the last one would
  // return s-4 instead of s-2.
  cf_.Handle("GET", spaces, [&](const testing::RecordedRequest& request) {
    return request.Query("page") == "2"
               ? JsonAnswer(appsPage({space("s-4", "prod")}))
               : JsonAnswer(
                     appsPage({space("s-1", "dev"), space("s-2", "prod"), space("s-3", "prod")},
                              spaces + "?page=2"));
  });

  auto found = getSpaceGUIDFromUserGUID(cf_.Url(), token_, "prod", "u-1", "acme", *transport_);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, "s-2");
  // The match was on the first page, so one request is enough.
  EXPECT_EQ(cf_.RequestCount(), 1u);
}

TEST_F(CloudFoundryAPITest, UnreadableAppListsGiveTheErrorInListForm) {
  // The status says success, so the failure can be noticed only when the body is parsed.
  cf_.Answer("GET", kSpaceApps, 200, "<html>");
  auto notJson = lookup("petstore");
  ASSERT_FALSE(notJson.has_value());
  EXPECT_TRUE(notJson.error().message.starts_with("[invalid JSON")) << notJson.error().message;
  EXPECT_TRUE(notJson.error().message.ends_with("]")) << notJson.error().message;

  // Port 1 refuses the connection; the message has to name method and URL, followed by the
  // transport's reason.
  auto refused = NewCloudFoundryAPI("http://127.0.0.1:1", nullptr, transport_)
                     ->GetAppsOpenAPIURL("petstore", "space-1", token_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().message.starts_with("[Get \"http://127.0.0.1:1" + kSpaceApps + "\": "))
      << refused.error().message;
  // The message ends up on the terminal, so the token sent with the request must not appear in it.
  EXPECT_EQ(refused.error().message.find(token_), std::string::npos);
}

// What the API says reaches the terminal without ESC, BEL, CR or DEL; an
// answer that is no environment shows only its first 200 bytes.
TEST_F(CloudFoundryAPITest, ServerTextsLoseTheirControlCharacters) {
  // These are 19 bytes, four of which are replaced: ESC, BEL, CR and DEL. Tab and line feed stay,
  // as they are ordinary layout.
  const std::string raw = "\x1b]0;owned\x07 a\rb\x7f\tc\nd";
  const std::string shown = "\uFFFD]0;owned\uFFFD a\uFFFDb\uFFFD\tc\nd";
  // The same text with JSON escapes, because a JSON string may not contain raw control characters.
  // Once decoded it has to come out like `raw`, which shows that cleaning happens after parsing.
  const std::string hostileJson = R"(\u001b]0;owned\u0007 a\rb\u007f\tc\nd)";
  // 319 bytes, well over the 200 that are shown.
  const std::string notJson = raw + std::string(300, 'x');
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string appName;
    std::string expected;
  };
  // The cut is measured on the received bytes, before the replacement: 200 - 19 = 181 of the x
  // remain, although each replacement character takes three bytes and makes the shown text longer.
  // The name of the application comes from the API too, so the ESC in it is replaced as well.
  const Case cases[] = {
      {"error record", 404, R"({"description":")" + hostileJson + R"(","error_code":"CF-X"})",
       "petstore", boldRed(shown)},
      {"other error status", 502, raw, "petstore",
       "An unexpected error occurred.\nHTTP Status Code: " + boldRed("502") +
           "\nError: " + red(shown)},
      {"not an environment", 200, notJson, "pet\x1bstore",
       "There was an error getting '\x1b[0;34mpet\uFFFDstore\x1b[0m's' URI and OpenAPI URL. \n" +
           boldRed(shown + std::string(200 - raw.size(), 'x'))},
      {"error record with success status", 200,
       R"({"description":")" + hostileJson + R"(","error_code":"CF-X"})", "petstore",
       boldRed(shown)},
  };
  for (const auto& c : cases) {
    FakeService cf;
    auto transport = freshTransport();
    cf.Answer("GET", "/v2/apps/g-1/env", c.status, c.body);
    // `c.appName` matters just for the third case, whose message quotes the name.
    auto result = getOpenAPIEndpoint(resource("g-1", c.appName), cf.Url(), token_, *transport);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace oxtel::plugin::api
