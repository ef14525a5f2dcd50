/*
 * Checks the application table at two levels: the helpers that name a runtime, colour a state and
 * lay out rows, and the whole path from a list of applications to finished text. On that path an
 * environment answer gives route and document path, the document is fetched over TLS, and the
 * verdict of the validation service becomes the mark in the row. Expected tables are spelled out
 * blank by blank, so any change of layout fails here. Translations and colour are shared state
 * outside the fixtures, set before each test and reset after it.
 */
#include "plugin/api/app_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/i18n/i18n.h"
#include "support/fake_services.h"
#include "support/http_tls.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::api {
namespace {

using nlohmann::ordered_json;
using testing::FakeService;
using testing::JsonAnswer;
using testing::RecordedRequest;

// The two verdicts differ in `status` alone. Both lists stay empty, so the status decides between
// the tick and the X.
constexpr char kPass[] = R"({"status": "PASS", "details": {"errors": [], "warnings": []}})";
constexpr char kFail[] = R"({"status": "FAIL", "details": {"errors": [], "warnings": []}})";

// Adds 11 characters that take no room on screen: seven to open, with a two-digit colour, and four
// to reset. The paddings below depend on this: a coloured "STARTED" is 18 characters long but 7
// wide.
std::string bold(int color, std::string_view text) {
  return "\x1b[1;" + std::to_string(color) + "m" + std::string(text) + "\x1b[0m";
}
// Attribute 0 instead of 1 gives plain red, the style of a document URL that did not answer.
// Unknown states and runtimes are bold red.
std::string red(std::string_view text) { return "\x1b[0;31m" + std::string(text) + "\x1b[0m"; }
// `text` followed by `blanks` blanks: the expected cells are spelled out.
std::string cell(std::string_view text, std::size_t blanks) {
  // `blanks` is what gets appended, not a column width: cell("NAME", 26) is 30 characters long. It
  // is unsigned, so a caller that computes it must not subtract more than it has.
  return std::string(text) + std::string(blanks, ' ');
}

// Colour is chosen through an environment object handed over explicitly, so the variables of the
// process running the tests need not be changed.
util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// The defaults describe a running application without either buildpack, which is why the lookup
// tests below show "Unknown" as its runtime.
models::CFAppsResource app(std::string guid, std::string name, std::string state = "STARTED",
                           std::string buildpack = "", std::string detected = "") {
  models::CFAppsResource resource;
  resource.Metadata.GUID = std::move(guid);
  resource.Entity.Name = std::move(name);
  resource.Entity.State = std::move(state);
  resource.Entity.Buildpack = std::move(buildpack);
  resource.Entity.DetectedBuildpack = std::move(detected);
  return resource;
}

// The route is wrapped in an array because the API lists routes that way. An empty `{}` passed as
// `variables` default-constructs the parameter, so `environment_json` becomes null and not an
// empty object; the lookup then finds no document path.
std::string envBody(const std::string& route, ordered_json variables) {
  return ordered_json{
      {"environment_json", std::move(variables)},
      {"application_env_json",
       {{"VCAP_APPLICATION", {{"application_uris", ordered_json::array({route})}}}}}}
      .dump();
}

class AppTableTest : public ::testing::Test {
 protected:
  // English texts and colour are the starting point; a test that compares plain text calls
  // color(false) first.
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    color(true);
  }
  void TearDown() override {
    i18n::T.Set({});
    color(false);
  }
  // May be called again in the middle of a test, since each call sets colour support anew.
  static void color(bool on) { host::terminal::InitColorSupport(colorEnv(on ? "true" : "false")); }
};

TEST_F(AppTableTest, RuntimeComesFromTheBuildpackElseTheDetectedOne) {
  const std::string unknown = bold(31, "Unknown");
  struct Case {
    const char* detected;
    const char* buildpack;
    std::string runtime;
  };
  // Names are found as case-sensitive parts of the text: "django" contains "go" and gives GO,
  // while "PHP" in capitals misses and "Php 8" matches. Where two names fit, the order of the
  // checks decides, so "java-tomcat" is Java. The detected buildpack counts only if the other one
  // is empty.
  const Case cases[] = {
      {"nodejs", "java_buildpack", "Java"},
      {"nodejs", "", "Node"},
      {"", "", unknown},
      {"nodejs", "my_buildpack", unknown},  // a buildpack that names nothing wins
      {"", "java-tomcat", "Java"},
      {"", "Tomcat 9", "Tomcat"},
      {"", "django", "GO"},
      {"", "PHP", unknown},
      {"", "Php 8", "PHP"},
      {"", "swift_buildpack", "Swift"},
      {"", "dotnet-core .NET", "ASP.NET"},
      {"", "python_buildpack", "Python"},
      {"ruby 3", "", "Ruby"},
      {"", "staticfile", unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getRuntime(c.detected, c.buildpack), c.runtime) << c.detected << "|" << c.buildpack;
  }
}

TEST_F(AppTableTest, StatesAndMarksAreColoured) {
  EXPECT_EQ(getColorizedState("STARTED"), bold(32, "STARTED"));
  EXPECT_EQ(getColorizedState("STOPPED"), bold(35, "STOPPED"));
  // States other than STARTED and STOPPED, compared with their exact case, share one label, so the
  // original text is not shown.
  EXPECT_EQ(getColorizedState("CRASHED"), bold(31, "UNKNOWN"));
  EXPECT_EQ(getColorizedState("started"), bold(31, "UNKNOWN"));
  EXPECT_EQ(getCharacter(true), bold(32, "\u2713"));
  EXPECT_EQ(getCharacter(false), bold(35, "X"));
}

// Visible widths are what matter here: the name takes 8 + 22 = 30 columns, as the header does with
// 4 + 26, and the state 7 + 6 = 13, as 5 + 8 in the header.
TEST_F(AppTableTest, WithColourTheCellsLineUpUnderTheHeader) {
  // The last two names sit on either side of the length limit: 29 characters are kept whole with
  // one blank after them, while 31 are cut to the first 26 plus "...", which again makes 29.
  const std::vector<models::CFAppsResource> apps = {
      app("g1", "petstore", "STARTED", "java_buildpack"),
      app("g2", "legacy", "STOPPED", "PHP"),
      app("g3", std::string(29, 'n'), "CRASHED", "", "go"),
      app("g4", std::string(26, 'a') + "bcdef", "STARTED", "ruby"),
  };
  // Rows belong to applications by position, so both lists need the same order and length.
  const std::vector<AppRow> rows = {{"https://p.example.com/api", true},
                                    {"https://l.example.com/api", false},
                                    {"x", false},
                                    {"y", true}};
  // The line break lies inside the coloured span: the reset sequence comes after it, at the start
  // of the first row.
  const std::string header = bold(
      36, cell("NAME", 26) + cell("STATE", 8) + cell("RUNTIME TYPE", 6) + cell("VALID", 6) + "\n");
  EXPECT_EQ(renderAppTable(apps, rows, false),
            header + cell("petstore", 22) + cell(bold(32, "STARTED"), 6) + cell("Java", 16) +
                cell(bold(32, "\u2713"), 8) + "\n" + cell("legacy", 24) +
                cell(bold(35, "STOPPED"), 6) + cell(bold(31, "Unknown"), 13) +
                cell(bold(35, "X"), 8) + "\n" + cell(std::string(29, 'n'), 1) +
                cell(bold(31, "UNKNOWN"), 6) + cell("GO", 18) + cell(bold(35, "X"), 8) + "\n" +
                cell(std::string(26, 'a') + "...", 1) + cell(bold(32, "STARTED"), 6) +
                cell("Ruby", 16) + cell(bold(32, "\u2713"), 8) + "\n");
}

// Row cells have fixed lengths that count escape sequences: a state fills 24 characters, as 18 + 6
// with colour and 7 + 17 without. Plain rows therefore spread wider than the header, whose state
// cell is 13.
TEST_F(AppTableTest, WithoutColourTheRowCellsAreWiderThanTheHeader) {
  color(false);
  const std::vector<models::CFAppsResource> apps = {
      app("g1", "petstore", "STARTED", "java_buildpack"),
      app("g2", std::string(30, 'b'), "STOPPED", ""),
      app("g3", "docs\x1b]0;owned\x07", "STARTED", "nodejs"),
  };
  // At 73 characters this is longer than the URL cell of 44, so it is printed whole and without
  // padding.
  const std::string longURL = "https://" + std::string(40, 'u') + ".example.com/openapi.json";
  const std::vector<AppRow> rows = {
      {"https://p.example.com/api", true}, {longURL, false}, {"https://d.example.com/", false}};
  // Padding counts characters, not bytes: the third name becomes 14 characters once ESC and BEL
  // are replaced, and 14 + 16 = 30, although each replacement character takes three bytes.
  EXPECT_EQ(renderAppTable(apps, rows, true),
            cell("NAME", 26) + cell("STATE", 8) + cell("RUNTIME TYPE", 6) + cell("VALID", 6) +
                cell("OPEN API URL", 32) + "\n" + cell("petstore", 22) + cell("STARTED", 17) +
                cell("Java", 16) + cell("\u2713", 19) + cell("https://p.example.com/api", 19) +
                "\n" + cell(std::string(26, 'b') + "...", 1) + cell("STOPPED", 17) +
                cell("Unknown", 24) + cell("X", 19) + longURL + "\n" +
                cell("docs\uFFFD]0;owned\uFFFD", 16) + cell("STARTED", 17) + cell("Node", 16) +
                cell("X", 19) + cell("https://d.example.com/", 22) + "\n");
  // Without applications the header still appears.
  EXPECT_EQ(renderAppTable({}, {}, false), cell("NAME", 26) + cell("STATE", 8) +
                                               cell("RUNTIME TYPE", 6) + cell("VALID", 6) + "\n");
}

// The table over fake services: the Cloud Foundry API answers the
// environments, the generator service the validations, and a TLS server
// serves the documents (their URLs are always https).
class AppTableLookupTest : public AppTableTest {
 protected:
  // Runs before the first fixture object of the suite exists, which `docs_` and `transport_` need:
  // their initialisers read the certificate paths. The directory has to stay until the last test
  // is done.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    certificates_ = testing::MakeTestCertificates(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The validator lives for one call only; the returned text does not refer to it.
  util::Result<std::string> table(const std::vector<models::CFAppsResource>& apps, bool withURLs) {
    auto validator = NewOpenAPIValidator(service_.Url(), transport_);
    return withURLs ? prettyPrintAppsWithURLs(*validator, apps, cf_.Url(), token_, *transport_)
                    : prettyPrintAppsWithoutURLs(*validator, apps, cf_.Url(), token_, *transport_);
  }
  // Host and port without the scheme, the form in which the API lists a route.
  std::string route() const { return docs_.Url().substr(std::string("https://").size()); }

  FakeService cf_;
  FakeService service_;
  FakeService docs_{certificates_.cert_path, certificates_.key_path};
  // Declared after the servers so that it is destroyed before them and its open connections are
  // closed first. It trusts the test authority, without which the fetches from `docs_` would fail.
  std::shared_ptr<host::http::Transport> transport_ =
      host::http::NewCurlTransport(util::Environment({{"SSL_CERT_FILE", certificates_.ca_path}}));
  const std::string token_ = "Bearer test-token";

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCertificates certificates_;
};

// Six applications cover the ways to a mark: valid, invalid, stopped, crashed, without a document
// path, and with a path that answers 404. Their URLs are looked up whatever their state.
TEST_F(AppTableLookupTest, OnlyRunningAppsAreValidated) {
  color(false);
  docs_.Answer("GET", "/good.json", 200, "{}");
  docs_.Answer("GET", "/bad.json", 200, "{}");
  cf_.Answer("GET", "/v2/apps/g1/env",
             JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/good.json"}})));
  cf_.Answer("GET", "/v2/apps/g2/env",
             JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/bad.json"}})));
  cf_.Answer("GET", "/v2/apps/g3/env",
             JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/good.json"}})));
  cf_.Answer("GET", "/v2/apps/g4/env",
             JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/good.json"}})));
  cf_.Answer("GET", "/v2/apps/g5/env", JsonAnswer(envBody(route(), {})));
  cf_.Answer("GET", "/v2/apps/g6/env",
             JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/gone.json"}})));
  docs_.Answer("GET", "/gone.json", 404, "");
  // The verdict depends on the URL asked about, so a mix-up between applications would show as a
  // wrong mark.
  service_.Handle("POST", "/sdkgen/api/validate", [](const RecordedRequest& request) {
    return JsonAnswer(request.Query("url").ends_with("/good.json") ? kPass : kFail);
  });

  auto text = table({app("g1", "good"), app("g2", "bad"), app("g3", "stopped", "STOPPED"),
                     app("g4", "crashed", "CRASHED"), app("g5", "undocumented"), app("g6", "gone")},
                    true);

  ASSERT_TRUE(text.has_value()) << text.error().message;
  const std::string good = "https://" + route() + "/good.json";
  const std::string noPath = "No OpenAPI path set in environment variable `OPENAPI_SPEC`";
  const std::string unknown = cell("Unknown", 24);
  // The URL cell is 44 characters, hence 44 - good.size() blanks; "/bad.json" is one character
  // shorter and gets one more, "/gone.json" is equally long. The text about the missing path has
  // 58 characters and gets none. With colour off the unanswered URL looks like the others.
  EXPECT_EQ(*text,
            cell("NAME", 26) + cell("STATE", 8) + cell("RUNTIME TYPE", 6) + cell("VALID", 6) +
                cell("OPEN API URL", 32) + "\n" + cell("good", 26) + cell("STARTED", 17) + unknown +
                cell("\u2713", 19) + cell(good, 44 - good.size()) + "\n" + cell("bad", 27) +
                cell("STARTED", 17) + unknown + cell("X", 19) +
                cell("https://" + route() + "/bad.json", 44 - good.size() + 1) + "\n" +
                cell("stopped", 23) + cell("STOPPED", 17) + unknown + cell("X", 19) +
                cell(good, 44 - good.size()) + "\n" + cell("crashed", 23) + cell("UNKNOWN", 17) +
                unknown + cell("X", 19) + cell(good, 44 - good.size()) + "\n" +
                cell("undocumented", 18) + cell("STARTED", 17) + unknown + cell("X", 19) + noPath +
                "\n" + cell("gone", 26) + cell("STARTED", 17) + unknown + cell("X", 19) +
                cell("https://" + route() + "/gone.json", 44 - good.size()) + "\n");
  // Running applications whose document answered only: good and bad. The
  // "No OpenAPI path" text and a URL that did not answer are no documents.
  const auto validations = service_.RequestsTo("POST", "/sdkgen/api/validate");
  std::vector<std::string> validated;
  for (const auto& request : validations) validated.push_back(request.Query("url"));
  // Validations may arrive in any order, as lookups overlap; sorting makes the comparison
  // independent of that.
  std::sort(validated.begin(), validated.end());
  EXPECT_EQ(validated, (std::vector<std::string>{"https://" + route() + "/bad.json", good}));
  for (const auto& request : validations) EXPECT_EQ(request.Header("Authorization"), token_);
  // Both searched texts consist of characters that percent-encoding leaves alone, so looking at
  // the raw target is enough.
  for (const auto& request : service_.Requests()) {
    for (const std::string& part : {request.target, request.body}) {
      EXPECT_EQ(part.find("OPENAPI_SPEC"), std::string::npos) << part;
      EXPECT_EQ(part.find("gone.json"), std::string::npos) << part;
    }
  }
}

TEST_F(AppTableLookupTest, UnreachableDocumentIsShownInRed) {
  // Port 1 on the local machine stands for a server that refuses the connection.
  cf_.Answer("GET", "/v2/apps/g1/env",
             JsonAnswer(envBody("127.0.0.1:1", {{"OPENAPI_SPEC", "/swagger.json"}})));
  service_.Answer("POST", "/sdkgen/api/validate", 200, kFail);

  auto text = table({app("g1", "petstore")}, true);

  ASSERT_TRUE(text.has_value()) << text.error().message;
  // Here the escape sequences count towards the cell: the URL has 32 characters, the colouring
  // adds 11, and one blank fills up the 44.
  const std::string url = red("https://127.0.0.1:1/swagger.json");
  EXPECT_TRUE(text->ends_with(cell(bold(35, "X"), 8) + cell(url, 44 - url.size()) + "\n")) << *text;
}

TEST_F(AppTableLookupTest, TheFirstFailingAppInOrderEndsTheTable) {
  // Ten applications; the environments of 3 and 5 are errors. 5 fails first,
  // 3 after it, and 1 and 2 succeed only after 3 has failed: the table still
  // ends with the error of 3, as when the applications are handled in order.
  std::mutex mutex;
  std::condition_variable changed;
  bool fiveAnswered = false;
  bool threeAnswered = false;
  // The time limit keeps a strictly sequential implementation from hanging here: the wait ends
  // after ten seconds and the handler goes on.
  const auto waitFor = [&](bool& flag) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return flag; });
  };
  const auto mark = [&](bool& flag) {
    std::lock_guard lock(mutex);
    flag = true;
    changed.notify_all();
  };
  const auto failure = [](const char* description) {
    return JsonAnswer(ordered_json{
        {"code", 10003}, {"description", description}, {"error_code", "CF-NotAuthorized"}}
                          .dump());
  };
  std::vector<models::CFAppsResource> apps;
  for (int i = 1; i <= 10; ++i) {
    const std::string guid = "g" + std::to_string(i);
    apps.push_back(app(guid, "app-" + std::to_string(i)));
    // `i` is captured by value because the loop variable changes, the flags by reference because
    // the handlers share them. Applications 1, 2 and 3 wait at the same time, so a fourth lookup
    // must be under way for 5 to be reached.
    cf_.Handle("GET", "/v2/apps/" + guid + "/env", [&, i](const RecordedRequest&) {
      if (i == 5) {
        mark(fiveAnswered);
        return failure("app 5 is broken");
      }
      if (i == 3) {
        waitFor(fiveAnswered);
        mark(threeAnswered);
        return failure("app 3 is broken");
      }
      if (i < 3) waitFor(threeAnswered);
      return JsonAnswer(envBody("127.0.0.1:1", {}));
    });
  }
  service_.Answer("POST", "/sdkgen/api/validate", 200, kPass);

  // The flags stay set after the first round, so the order of answers is forced only with URLs;
  // the second round checks the same error for the other table.
  for (const bool withURLs : {true, false}) {
    auto text = table(apps, withURLs);
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(text.error().message, bold(31, "app 3 is broken"));
  }
}

TEST_F(AppTableLookupTest, LooksUpABoundedNumberAtATimeAndKeepsTheOrder) {
  color(false);
  std::mutex mutex;
  std::condition_variable changed;
  int inFlight = 0;
  int most = 0;
  std::vector<models::CFAppsResource> apps;
  const int limit = static_cast<int>(kAppLookupsInFlight);
  // More than two full batches, so slots must be reused: a limit of 8, for example, would give 19
  // applications.
  const int count = 2 * limit + 3;
  for (int i = 0; i < count; ++i) {
    const std::string guid = "g" + std::to_string(i);
    apps.push_back(app(guid, "app-" + std::to_string(i)));
    // Each answer waits until the limit is reached once (or a while), and
    // later ones answer faster than earlier ones.
    cf_.Handle("GET", "/v2/apps/" + guid + "/env", [&, i](const RecordedRequest&) {
      {
        // Counts this lookup, then waits with the mutex released. Once the peak has reached the
        // limit the condition holds for good, so later lookups pass straight through.
        std::unique_lock lock(mutex);
        most = std::max(most, ++inFlight);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return most >= limit; });
      }
      // Sleeps outside the lock, so that lookups overlap; a table built in order of completion
      // would come out shuffled.
      std::this_thread::sleep_for(std::chrono::milliseconds(count - i));
      {
        // The count drops before the answer is sent. Otherwise the client could start its next
        // lookup while this one still counted, and the peak would exceed the limit wrongly.
        std::lock_guard lock(mutex);
        --inFlight;
      }
      return JsonAnswer(envBody(route(), {{"OPENAPI_SPEC", "/doc.json"}}));
    });
  }
  docs_.Answer("GET", "/doc.json", 200, "{}");
  service_.Answer("POST", "/sdkgen/api/validate", 200, kPass);

  auto text = table(apps, false);

  ASSERT_TRUE(text.has_value()) << text.error().message;
  // Equality checks both sides: a lower peak means too little runs at once, a higher one that the
  // bound is broken.
  EXPECT_EQ(most, limit);
  std::string expected =
      cell("NAME", 26) + cell("STATE", 8) + cell("RUNTIME TYPE", 6) + cell("VALID", 6) + "\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "app-" + std::to_string(i);
    // The blanks follow the length of the name: "app-0" gets 25 and "app-10" gets 24.
    expected += cell(name, 30 - name.size()) + cell("STARTED", 17) + cell("Unknown", 24) +
                cell("\u2713", 19) + "\n";
  }
  EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace oxtel::plugin::api
