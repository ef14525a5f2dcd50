// `list` end to end through the in-process program, against a fake Cloud
// Foundry API and generator service on loopback and a TLS server for the
// applications' documents.
#include "plugin/commands/list_apps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_services.h"
#include "support/http_tls.h"
#include "support/pipe.h"
#include "support/program.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr char kPass[] = R"({"status": "PASS", "details": {"errors": [], "warnings": []}})";
constexpr char kFail[] = R"({"status": "FAIL", "details": {"errors": [], "warnings": []}})";
// The ids in these paths must match what SetUp puts in the session: `space-1` is the session's
// space guid, and `u1` is the user id handed to MakeTestJwt.
const std::string kApps = "/v2/spaces/space-1/apps";
const std::string kSpaces = "/v2/users/u1/spaces";

std::string Fixture(const std::string& name) {
  const char* source = std::getenv("OXTEL_SOURCE_DIR");
  return ReadFile(fs::path(source ? source : ".") / "tests/plugin/testdata" / name);
}

// Wraps the text in 11 bytes that take no room on screen: 7 for a two-digit colour such as
// `ESC[1;32m` and 4 for the reset. The column sums in the colour test depend on that count.
std::string Bold(int color, std::string_view text) {
  return "\x1b[1;" + std::to_string(color) + "m" + std::string(text) + "\x1b[0m";
}
// `blanks` is the number of spaces added, not a column width. `Cell("orders", 24)` and
// `Cell("billing", 23)` both fill the 30 characters of the name column.
std::string Cell(std::string_view text, std::size_t blanks) {
  return std::string(text) + std::string(blanks, ' ');
}

ordered_json App(std::string_view guid, std::string_view name, std::string_view state,
                 std::string_view buildpack) {
  return {{"metadata", {{"guid", guid}}},
          {"entity", {{"name", name}, {"state", state}, {"buildpack", buildpack}}}};
}

// A negative `total` stands for the number of resources on this page; ReadsAppsOverThreePages
// passes the full count instead. An empty `next` leaves `next_url` null, which ends the chain of
// pages.
std::string Page(const std::vector<ordered_json>& resources, std::string_view next = "",
                 int total = -1) {
  ordered_json page = {{"total_results", total < 0 ? resources.size() : total},
                       {"next_url", nullptr},
                       {"resources", resources}};
  if (!next.empty()) page["next_url"] = next;
  return page.dump();
}

ordered_json Space(std::string_view guid, std::string_view name) {
  return {{"metadata", {{"guid", guid}}}, {"entity", {{"name", name}}}};
}

// Passing `{}` for the variables default-constructs the JSON value, so `environment_json` is then
// null and not an empty object. The tests use this for an application that names no document.
std::string Env(const std::string& route, ordered_json variables) {
  return ordered_json{
      {"environment_json", std::move(variables)},
      {"application_env_json",
       {{"VCAP_APPLICATION", {{"application_uris", ordered_json::array({route})}}}}}}
      .dump();
}

std::string Legend(std::string_view check, std::string_view x, std::string_view space) {
  return "The apps with a `" + std::string(check) +
         "` indicate the app's OpenAPI is ready for SDK generation.\nThe apps with an `" +
         std::string(x) +
         "` indicate the app's OpenAPI has issues and\nmay not be ready for SDK generation.\n\n"
         "Here are the apps in " +
         std::string(space) + ":\n\n";
}

// Gives each test its own program harness and two servers: `service` plays both the API and the
// generator, and `docs` serves the documents over TLS. Scripted answers and recorded requests thus
// start afresh with each test; only the certificates are shared by the suite.
class ListTest : public ::testing::Test {
 protected:
  // The certificates have to exist before a fixture is built, because `docs` takes its certificate
  // and key paths in its member initialiser. googletest runs this function once, ahead of the
  // first test's constructor.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    certificates_ = MakeTestCertificates(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // The session stores the prefix in lower case while the recorded requests are expected to
    // carry `Bearer`, so the tests see whether the command rewrites it.
    token = "bearer " + MakeTestJwt("u1", "dev@example.com", "dev@example.com");
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf", {.target = service.Url(),
                                                                     .access_token = token,
                                                                     .space_guid = "space-1",
                                                                     .space_name = "dev",
                                                                     .org_guid = "org-1",
                                                                     .org_name = "acme"}));
    // Makes the test CA known to the program; without it the certificate of `docs` would not
    // verify.
    program.env().Set("SSL_CERT_FILE", certificates_.ca_path);
    program.env().Set("CIRROVA_COLOR", "false");
  }

  std::string Route() const { return docs.Url().substr(std::string("https://").size()); }

  // Four applications: running with a valid document, running with an
  // invalid one, stopped, and running without a document.
  void ScriptFourApps() {
    service.Answer("GET", kApps,
                   JsonAnswer(Page({App("g1", "orders", "STARTED", "java_buildpack"),
                                    App("g2", "billing", "STARTED", "nodejs_buildpack"),
                                    App("g3", "archive", "STOPPED", "python_buildpack"),
                                    App("g4", "static-site", "STARTED", "staticfile")})));
    service.Answer("GET", "/v2/apps/g1/env",
                   JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/orders.json"}})));
    service.Answer("GET", "/v2/apps/g2/env",
                   JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/billing.json"}})));
    service.Answer("GET", "/v2/apps/g3/env",
                   JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/archive.json"}})));
    service.Answer("GET", "/v2/apps/g4/env", JsonAnswer(Env(Route(), {})));
    // The stopped application's document is served too, so its X in the table comes from its state
    // and not from a missing document.
    for (const char* path : {"/orders.json", "/billing.json", "/archive.json"}) {
      docs.Answer("GET", path, 200, "{}");
    }
    service.Handle("POST", "/sdkgen/api/validate", [](const RecordedRequest& request) {
      return JsonAnswer(request.Query("url").ends_with("/orders.json") ? kPass : kFail);
    });
  }

  ProgramHarness program;
  FakeService service;  // the Cloud Foundry API and the generator service
  FakeService docs{certificates_.cert_path, certificates_.key_path};
  std::string token;

  static inline TempDir* dir_ = nullptr;
  static inline TestCertificates certificates_;
};

TEST_F(ListTest, LoginGuardComesBeforeTheArgumentCount) {
  // Points at a directory without a session file. Two space names are also one too many, so the
  // exact text shows which of the two checks comes first.
  program.env().Set("CF_HOME", program.dir().Join("empty"));
  fs::create_directories(program.dir().Join("empty"));
  const ProgramResult result = program.Run({"list", "a", "b"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nNot logged in. Use 'cirrova login' to log in.\n\n");
}

TEST_F(ListTest, TwoSpacesAreAUsageFailureThatNamesTheSecond) {
  const ProgramResult result = program.Run({"list", "a", "b"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nIncorrect Usage.\n\nToo many arguments: the first unexpected one is b\n" +
                Fixture("help_list.txt"));
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ListTest, ListsTheCurrentSpaceWithUrls) {
  ScriptFourApps();
  const ProgramResult result = program.Run({"list", "--url"});
  EXPECT_EQ(result.status, 0);
  const std::string base = "https://" + Route();
  // Pads to the 44 characters of the URL column. The text must not be longer than that, as the
  // subtraction is unsigned.
  const auto url = [&](std::string_view path) {
    const std::string text = base + std::string(path);
    return Cell(text, 44 - text.size());
  };
  // Colour escapes count towards the cell width, so the plain listing leaves more blanks:
  // `STARTED` takes 7 + 17 = 24 characters here, and 18 + 6 = 24 with its 11 bytes of colour. The
  // check mark counts as one character although it is three bytes in UTF-8, hence the same 19
  // blanks as after `X`. The last row's message is longer than 44 characters and gets none.
  EXPECT_EQ(result.out, Legend("\u2713", "X", "dev") + Cell("NAME", 26) + Cell("STATE", 8) +
                            Cell("RUNTIME TYPE", 6) + Cell("VALID", 6) + Cell("OPEN API URL", 32) +
                            "\n" + Cell("orders", 24) + Cell("STARTED", 17) + Cell("Java", 16) +
                            Cell("\u2713", 19) + url("/orders.json") + "\n" + Cell("billing", 23) +
                            Cell("STARTED", 17) + Cell("Node", 16) + Cell("X", 19) +
                            url("/billing.json") + "\n" + Cell("archive", 23) +
                            Cell("STOPPED", 17) + Cell("Python", 14) + Cell("X", 19) +
                            url("/archive.json") + "\n" + Cell("static-site", 19) +
                            Cell("STARTED", 17) + Cell("Unknown", 24) + Cell("X", 19) +
                            "No OpenAPI path set in environment variable `OPENAPI_SPEC`\n" + "\n");
  // No space lookup for the current space; no validation of a stopped app,
  // nor of one without a document.
  EXPECT_TRUE(service.RequestsTo("GET", kSpaces).empty());
  for (const auto& request : service.RequestsTo("POST", "/sdkgen/api/validate")) {
    EXPECT_NE(request.Query("url"), base + "/archive.json");
    EXPECT_EQ(request.Query("url").find("OPENAPI_SPEC"), std::string::npos);
    EXPECT_EQ(request.Header("Authorization"), "B" + token.substr(1));
  }
  // The loop above would also pass with no calls at all; the count rules that out.
  EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/validate").size(), 2u);
}

TEST_F(ListTest, ListsWithoutUrlsInColour) {
  ScriptFourApps();
  program.env().Set("CIRROVA_COLOR", "true");
  const ProgramResult result = program.Run({"list"});
  EXPECT_EQ(result.status, 0);
  const std::string check = Bold(32, "\u2713");
  const std::string x = Bold(35, "X");
  const std::string started = Cell(Bold(32, "STARTED"), 6);
  // One escape pair wraps the whole header, newline included, while the cells of the rows are
  // coloured singly. On screen both come to the same width: the header takes 30 + 13 + 18 + 11 =
  // 72 characters and a row 30 + 13 + 20 + 9 = 72.
  EXPECT_EQ(result.out, Legend(check, x, Bold(34, "dev")) +
                            Bold(36, Cell("NAME", 26) + Cell("STATE", 8) + Cell("RUNTIME TYPE", 6) +
                                         Cell("VALID", 6) + "\n") +
                            Cell("orders", 24) + started + Cell("Java", 16) + Cell(check, 8) +
                            "\n" + Cell("billing", 23) + started + Cell("Node", 16) + Cell(x, 8) +
                            "\n" + Cell("archive", 23) + Cell(Bold(35, "STOPPED"), 6) +
                            Cell("Python", 14) + Cell(x, 8) + "\n" + Cell("static-site", 19) +
                            started + Cell(Bold(31, "Unknown"), 13) + Cell(x, 8) + "\n" + "\n");
}

TEST_F(ListTest, EmptySpaceIsNotAFailure) {
  service.Answer("GET", kApps, JsonAnswer(Page({})));
  const ProgramResult result = program.Run({"list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "There are no apps in dev\n");
}

// (A 401 is an expired session: the renewing transport ends the run then.)
TEST_F(ListTest, RefusedAppListIsAFailureNotAnEmptySpace) {
  service.Answer(
      "GET", kApps, 403,
      R"({"code":10003,"description":"You are not authorized","error_code":"CF-NotAuthorized"})");
  const ProgramResult result = program.Run({"list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nYou are not authorized\n\n");
}

TEST_F(ListTest, ReadsAppsOverThreePages) {
  // One handler serves all three pages, since the query is not part of the matched path. Each page
  // repeats the total of 3, and only the last has a null `next_url`, so following the links yields
  // g1, g2, g3.
  service.Handle("GET", kApps, [](const RecordedRequest& request) {
    const std::string page = request.Query("page");
    if (page == "2")
      return JsonAnswer(Page({App("g2", "two", "STOPPED", "")}, kApps + "?page=3", 3));
    if (page == "3") return JsonAnswer(Page({App("g3", "three", "STOPPED", "")}, "", 3));
    return JsonAnswer(Page({App("g1", "one", "STOPPED", "")}, kApps + "?page=2", 3));
  });
  for (const char* guid : {"g1", "g2", "g3"}) {
    service.Answer("GET", "/v2/apps/" + std::string(guid) + "/env", JsonAnswer(Env(Route(), {})));
  }
  const ProgramResult result = program.Run({"list"});
  EXPECT_EQ(result.status, 0);
  const std::string row = Cell("STOPPED", 17) + Cell("Unknown", 24) + Cell("X", 19) + "\n";
  EXPECT_TRUE(result.out.ends_with(Cell("one", 27) + row + Cell("two", 27) + row +
                                   Cell("three", 25) + row + "\n"))
      << result.out;
  EXPECT_EQ(service.RequestsTo("GET", kApps).size(), 3u);
}

// Lookups in flight that meet an expired token together share one renewal;
// each is repeated with the new token, which the session then keeps.
TEST_F(ListTest, LookupsMeetingAnExpiredTokenShareOneRenewal) {
  // Replaces SetUp's session with one that has a refresh token and names the same fake service as
  // token endpoint, so the renewal can be counted there.
  program.env().Set("CF_HOME",
                    WriteSessionFile(program.dir().path() / "cf", {.target = service.Url(),
                                                                   .access_token = token,
                                                                   .refresh_token = "refresh-1",
                                                                   .space_guid = "space-1",
                                                                   .space_name = "dev",
                                                                   .uaa_endpoint = service.Url()}));
  service.Answer("POST", "/oauth/token", 200,
                 R"({"access_token":"new-access","token_type":"bearer","refresh_token":"r-2"})");
  const int count = 40;
  std::vector<ordered_json> apps;
  std::string rows;
  for (int i = 0; i < count; ++i) {
    const std::string guid = "g" + std::to_string(i);
    const std::string name = "app-" + std::to_string(i);
    apps.push_back(App(guid, name, "STOPPED", ""));
    // Names differ in length, so the padding is worked out: `app-7` gets 25 blanks and `app-12`
    // gets 24. Rows are expected in the order of the app list, whatever order the lookups finish
    // in.
    rows += Cell(name, 30 - name.size()) + Cell("STOPPED", 17) + Cell("Unknown", 24) +
            Cell("X", 19) + "\n";
    service.Handle("GET", "/v2/apps/" + guid + "/env",
                   [env = Env(Route(), {})](const RecordedRequest& request) {
                     if (request.Header("Authorization") == "Bearer new-access") {
                       return JsonAnswer(env);
                     }
                     return JsonAnswer(R"({"description":"expired"})", 401);
                   });
  }
  // The app list accepts the old token as well, so the renewal is set off by the environment
  // lookups and not by this first request.
  service.Answer("GET", kApps, JsonAnswer(Page(apps)));

  const ProgramResult result = program.Run({"list"});

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(result.out.ends_with(rows + "\n")) << result.out;
  EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size(), 1u);
  EXPECT_NE(ReadFile(program.dir().path() / "cf/.cf/config.json").find("bearer new-access"),
            std::string::npos);
}

TEST_F(ListTest, FirstAppWithoutADocumentUrlEndsTheListing) {
  service.Answer(
      "GET", kApps,
      JsonAnswer(Page({App("g1", "one", "STARTED", ""), App("g2", "two", "STARTED", "")})));
  // Status 200 with a body that is not JSON: the lookup succeeds as a request, and the failure
  // shows up only when the body is read. The body is then quoted in the message.
  service.Answer("GET", "/v2/apps/g1/env", 200, "<html>maintenance</html>");
  service.Answer("GET", "/v2/apps/g2/env", JsonAnswer(Env(Route(), {})));
  service.Answer("POST", "/sdkgen/api/validate", 200, kPass);
  const ProgramResult result = program.Run({"list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThere was an error getting 'one's' URI and OpenAPI URL. \n"
            "<html>maintenance</html>\n\n");
}

TEST_F(ListTest, NamedSpaceIsLookedUpAmongTheUsersSpaces) {
  // `Prod` on the first page differs from `prod` only in case. Stopping there would list space-3,
  // so the test passes only if names are compared exactly and the second page is read.
  service.Handle("GET", kSpaces, [](const RecordedRequest& request) {
    if (request.Query("page") == "2") {
      return JsonAnswer(Page({Space("space-9", "staging"), Space("space-2", "prod")}));
    }
    return JsonAnswer(
        Page({Space("space-1", "dev"), Space("space-3", "Prod")}, kSpaces + "?page=2"));
  });
  service.Answer("GET", "/v2/spaces/space-2/apps", JsonAnswer(Page({})));

  const ProgramResult found = program.Run({"list", "prod"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "There are no apps in prod\n");
  const auto lookups = service.RequestsTo("GET", kSpaces);
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].Header("Authorization"), "B" + token.substr(1));
  EXPECT_EQ(lookups[1].target, kSpaces + "?page=2");

  const ProgramResult missing = program.Run({"list", "PROD"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "FAILED\nSpace: 'PROD' not found in current Org: 'acme\n\n");
}

TEST_F(ListTest, FailedSpaceLookups) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The two cases fail at different points: a 200 whose body cannot be parsed, and a 403 whose
  // description is shown as it is. Only the start of the text is compared, as the first goes on
  // with the parser's own wording.
  const Case cases[] = {
      {200, "<html>", "FAILED\nUnable to retrieve space GUID.\nError:[invalid JSON"},
      {403,
       R"({"code":10003,"description":"You are not authorized","error_code":"CF-NotAuthorized"})",
       "FAILED\nYou are not authorized\n\n"},
  };
  for (const auto& c : cases) {
    FakeService api;
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf", {.target = api.Url(),
                                                                     .access_token = token,
                                                                     .space_guid = "space-1",
                                                                     .space_name = "dev"}));
    api.Answer("GET", kSpaces, c.status, c.body);
    const ProgramResult result = program.Run({"list", "prod"});
    EXPECT_EQ(result.status, 1) << c.body;
    EXPECT_TRUE(result.out.starts_with(c.expected)) << result.out;
    // A failed lookup must not fall back to the session's current space.
    EXPECT_EQ(api.RequestsTo("GET", "/v2/spaces/space-1/apps").size(), 0u);
  }
  // No server is scripted on this loopback port, so the connection itself is expected to be
  // refused and there is no response body to report.
  program.env().Set("CF_HOME",
                    WriteSessionFile(program.dir().path() / "cf", {.target = "http://127.0.0.1:1",
                                                                   .access_token = token,
                                                                   .space_guid = "space-1",
                                                                   .space_name = "dev"}));
  const ProgramResult refused = program.Run({"list", "prod"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.starts_with(
      "FAILED\nUnable to retrieve space GUID.\nError:[Get \"http://127.0.0.1:1" + kSpaces + "\": "))
      << refused.out;
  // Skips the 7 characters of `bearer ` to search for the bare token, which must not turn up in an
  // error text.
  EXPECT_EQ(refused.out.find(token.substr(7)), std::string::npos);
}

TEST_F(ListTest, SpinnerNamesTheSpace) {
  Pipe pipe;
  std::string drawn;
  service.Handle("GET", kApps, [&](const RecordedRequest&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (drawn.find("Getting apps from dev") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      const long n = pipe.Read(buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return JsonAnswer(Page({}));
  });
  const ProgramResult result = program.RunWithSpinner({"list"}, /*spinner_fd=*/pipe.write_fd());
  pipe.CloseWrite();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(drawn.find(" Getting apps from dev"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace oxtel::testing
