// `--json` of list, validate and generate end to end through the in-process
// program, against fake services on loopback: one JSON document on standard
// output and nothing else, or nothing there and the failure on standard error.
#include "plugin/commands/json_output.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_services.h"
#include "support/http_tls.h"
#include "support/program.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Tests tell the verdict by comparing a pointer with this array's address, so a case that expects
// PASS has to name kPass itself and not a copy of its text.
constexpr char kPass[] = R"({"status":"PASS","details":{"errors":[],"warnings":[]}})";
constexpr char kFail[] =
    R"({"status":"FAIL","details":{"errors":[{"keyword":"required","path":"/paths"}],"warnings":[]}})";
const std::string kApps = "/v2/spaces/space-1/apps";

// One entry of the app listing, with the guid under metadata and the rest under entity. The guid
// is what links the app to the /v2/apps/<guid>/env answer scripted for it.
ordered_json App(std::string_view guid, std::string_view name, std::string_view state,
                 std::string_view buildpack) {
  return {{"metadata", {{"guid", guid}}},
          {"entity", {{"name", name}, {"state", state}, {"buildpack", buildpack}}}};
}

// The null next_url marks this as the last page, so one answer is the whole listing.
std::string Page(const std::vector<ordered_json>& resources) {
  return ordered_json{
      {"total_results", resources.size()}, {"next_url", nullptr}, {"resources", resources}}
      .dump();
}

// Pass {} for an app without variables: it default-constructs the JSON value, so environment_json
// becomes null and not an empty object.
std::string Env(const std::string& route, ordered_json variables) {
  return ordered_json{
      {"environment_json", std::move(variables)},
      {"application_env_json",
       {{"VCAP_APPLICATION", {{"application_uris", ordered_json::array({route})}}}}}}
      .dump();
}

// The run printed exactly one JSON document, and only that, on standard
// output, and nothing with an escape sequence anywhere.
ordered_json OnlyJson(const ProgramResult& result) {
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  // The document is an object followed by a single newline at the very end of the output.
  EXPECT_TRUE(result.out.ends_with("}\n")) << result.out;
  return ordered_json::parse(result.out);  // throws on anything but one document
}

// Failed: nothing on standard output, the usual message uncoloured on
// standard error, status 1.
void ExpectFailure(const ProgramResult& result, std::string_view message) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The newline straight after the word also rules out a colour reset between the two.
  EXPECT_TRUE(result.err.starts_with("FAILED\n")) << result.err;
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
}

// Runs the program in this process against two fakes: service speaks plain HTTP for the API and
// the generator, docs serves the apps' documents over HTTPS. Both are built anew for each test, so
// answers and recorded requests do not carry over; only the certificates are shared by a suite.
class JsonOutputTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, which docs relies on: its initialiser reads
  // certificates_. The derived suite inherits this pair of functions, so they run once for it as
  // well, and the null left by the teardown goes with a new directory made here.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    certificates_ = MakeTestCertificates(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // The session names the fake service as its target and space-1 as its space, which is why
    // kApps holds that guid and the listing is expected to report the space as dev.
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf",
                                       {.target = service.Url(),
                                        .access_token = "bearer " + MakeTestJwt("u1", "d", "d@x"),
                                        .space_guid = "space-1",
                                        .space_name = "dev"}));
    // Points certificate checks at the CA of the test certificates, without which the HTTPS
    // requests to docs would fail verification.
    program.env().Set("SSL_CERT_FILE", certificates_.ca_path);
    // Asked for, yet never in a JSON run.
    program.env().Set("CIRROVA_COLOR", "true");
    work = program.dir().path() / "work";
    fs::create_directories(work / "sdk");
    // The working directory belongs to the whole process, so it is remembered here and put back in
    // TearDown, before the members and their temporary directories are destroyed. Tests can then
    // name files such as petstore.yaml relative to work.
    previous = fs::current_path();
    fs::current_path(work);
  }
  void TearDown() override { fs::current_path(previous); }

  std::string Route() const { return docs.Url().substr(std::string("https://").size()); }

  ProgramHarness program;
  FakeService service;  // the Cloud Foundry API and the generator service
  FakeService docs{certificates_.cert_path, certificates_.key_path};
  fs::path work;
  fs::path previous;

  static inline TempDir* dir_ = nullptr;
  static inline TestCertificates certificates_;
};

TEST_F(JsonOutputTest, ListGivesEveryAppWithTheSameFieldsWithOrWithoutUrls) {
  // One app for each outcome: a valid document, an invalid one, a stopped app, an app without a
  // document path, and a document that answers 404.
  service.Answer("GET", kApps,
                 JsonAnswer(Page({App("g1", "orders", "STARTED", "java_buildpack"),
                                  App("g2", "billing", "STARTED", "nodejs_buildpack"),
                                  App("g3", "archive", "STOPPED", "python_buildpack"),
                                  App("g4", "static-site", "STARTED", "staticfile"),
                                  App("g5", "gone", "STARTED", "go_buildpack")})));
  service.Answer("GET", "/v2/apps/g1/env",
                 JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/orders.json"}})));
  service.Answer("GET", "/v2/apps/g2/env",
                 JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/billing.json"}})));
  service.Answer("GET", "/v2/apps/g3/env",
                 JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/archive.json"}})));
  service.Answer("GET", "/v2/apps/g4/env", JsonAnswer(Env(Route(), {})));
  service.Answer("GET", "/v2/apps/g5/env", JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/g.json"}})));
  // The stopped app's document is available too, so its null verdict comes from its state and not
  // from a failed download.
  for (const char* path : {"/orders.json", "/billing.json", "/archive.json"}) {
    docs.Answer("GET", path, 200, "{}");
  }
  docs.Answer("GET", "/g.json", 404, "{}");
  // Only the orders document passes. Had archive been sent as well, it would have come back as
  // FAIL and shown valid as false instead of null.
  service.Handle("POST", "/sdkgen/api/validate", [](const RecordedRequest& request) {
    return JsonAnswer(request.Query("url").ends_with("/orders.json") ? kPass : kFail);
  });

  const std::string base = "https://" + Route();
  // ordered_json keeps keys in insertion order and compares them in that order, so this checks the
  // order of the fields as well as their values. A null valid means that no verdict was reached,
  // and reason is filled only where the document could not be had.
  const ordered_json expected = {
      {"space", "dev"},
      {"apps",
       {{{"name", "orders"},
         {"state", "STARTED"},
         {"runtime", "Java"},
         {"document_url", base + "/orders.json"},
         {"valid", true},
         {"reason", nullptr}},
        {{"name", "billing"},
         {"state", "STARTED"},
         {"runtime", "Node"},
         {"document_url", base + "/billing.json"},
         {"valid", false},
         {"reason", nullptr}},
        {{"name", "archive"},
         {"state", "STOPPED"},
         {"runtime", "Python"},
         {"document_url", base + "/archive.json"},
         {"valid", nullptr},
         {"reason", nullptr}},
        {{"name", "static-site"},
         {"state", "STARTED"},
         {"runtime", "Unknown"},
         {"document_url", nullptr},
         {"valid", nullptr},
         {"reason", "No OpenAPI path set in environment variable `OPENAPI_SPEC`"}},
        {{"name", "gone"},
         {"state", "STARTED"},
         {"runtime", "GO"},
         {"document_url", base + "/g.json"},
         {"valid", nullptr},
         {"reason", "Unable to retrieve the Swagger definition from URL '" + base +
                        "/g.json':\nthe server answered with status 404"}}}}};
  // With --json the --url flag makes no difference: both runs must give the same document.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--json"}, {"list", "--url", "--json"}}) {
    const ProgramResult result = program.Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(OnlyJson(result), expected) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // Only the documents that answered were judged, twice each (two runs).
  std::vector<std::string> validated;
  for (const auto& request : service.RequestsTo("POST", "/sdkgen/api/validate")) {
    validated.push_back(request.Query("url"));
  }
  // Sorted so that the check does not depend on the order in which the requests arrived.
  std::sort(validated.begin(), validated.end());
  EXPECT_EQ(validated, (std::vector<std::string>{base + "/billing.json", base + "/billing.json",
                                                 base + "/orders.json", base + "/orders.json"}));
}

TEST_F(JsonOutputTest, ListOfAnEmptySpaceAndAFailedListing) {
  service.Answer("GET", kApps, JsonAnswer(Page({})));
  const ProgramResult empty = program.Run({"list", "--json"});
  EXPECT_EQ(empty.status, 0);
  // The empty list has to be spelled array(), since {} would be null and the program must print
  // [].
  EXPECT_EQ(OnlyJson(empty), (ordered_json{{"space", "dev"}, {"apps", ordered_json::array()}}));

  // Scripts the same route again, so the second run meets a 404 whose description must reach the
  // user.
  service.Answer("GET", kApps, JsonAnswer(R"({"description": "space is gone"})", 404));
  ExpectFailure(program.Run({"list", "--json"}), "space is gone");
}

// A peer's text reaches standard output with its C1 controls escaped, as
// the table replaces them.
TEST_F(JsonOutputTest, ControlsOfPeersTextsAreEscaped) {
  // The bytes C2 9B are U+009B, a one-character form of the escape that starts terminal sequences;
  // followed by 2J it would clear the screen. The literal is split there because a hex escape
  // takes in all the hex digits after it, so the 2 would become part of it.
  service.Answer("GET", kApps,
                 JsonAnswer(Page({App("g1",
                                      "a\xc2\x9b"
                                      "2Jb\xc2\x85",
                                      "STOPPED", "x")})));
  service.Answer("GET", "/v2/apps/g1/env", JsonAnswer(Env(Route(), {})));
  const ProgramResult result = program.Run({"list", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(R"("name": "a\u009b2Jb\u0085")"), std::string::npos) << result.out;
  EXPECT_EQ(OnlyJson(result)["apps"][0]["name"],
            "a\xc2\x9b"
            "2Jb\xc2\x85");
}

// A condition that ends the run at once (a session file that cannot be read)
// is said on standard error too.
TEST_F(JsonOutputTest, AFatalConditionLeavesStandardOutputEmpty) {
  const fs::path session = program.dir().path() / "broken" / ".cf" / "config.json";
  fs::create_directories(session.parent_path());
  // Cut off in the middle of the object, so the file exists but does not parse.
  WriteFile(session.string(), "{\"ConfigVersion\": ");
  program.env().Set("CF_HOME", (program.dir().path() / "broken").string());
  // No petstore.yaml is written in this test, yet both commands must report the configuration and
  // not the argument.
  for (const auto& command : {"list", "validate"}) {
    const ProgramResult result = program.Run({command, "petstore.yaml", "--json"});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_TRUE(result.err.starts_with("Configuration error: ")) << command << ": " << result.err;
  }
}

TEST_F(JsonOutputTest, ValidateListsTheProblemsWithTheirPlaces) {
  WriteFile(work / "api.json", "{\n  \"info\": {\"title\": 5}\n}\n");
  service.Answer(
      "POST", "/sdkgen/api/validate/upload", 200,
      R"({"status": "PASS", "details": {"warnings": [{"message": "w", "path": "info.title"}]}})");
  const ProgramResult result = program.Run({"validate", "./api.json", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The service's dotted path info.title comes out as the JSON pointer /info/title. The absent
  // keyword is given as null and not left out, and the file is named without the leading ./ of the
  // argument. A warning is listed even though the status is PASS.
  EXPECT_EQ(OnlyJson(result)["problems"],
            ordered_json::parse(R"([{"severity": "warning", "keyword": null, "message": "w",)"
                                R"( "pointer": "/info/title", "file": "api.json", "line": 2,)"
                                R"( "column": 21}])"));
}

TEST_F(JsonOutputTest, ValidateGivesTheRouteTheVerdictAndTheServicesAnswer) {
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  docs.Answer("GET", "/petstore.json", 200, "{}");
  // orders has a document that can be fetched, bare has no path set, and gone has a path that
  // answers 404. The last two serve the cases without a verdict further down.
  service.Answer(
      "GET", kApps,
      JsonAnswer(Page({App("g1", "orders", "STARTED", "java"), App("g2", "bare", "STARTED", "java"),
                       App("g3", "gone", "STARTED", "java")})));
  service.Answer("GET", "/v2/apps/g1/env",
                 JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/petstore.json"}})));
  service.Answer("GET", "/v2/apps/g2/env", JsonAnswer(Env(Route(), {})));
  service.Answer("GET", "/v2/apps/g3/env",
                 JsonAnswer(Env(Route(), {{"OPENAPI_SPEC", "/gone.json"}})));
  docs.Answer("GET", "/gone.json", 404, "{}");
  // One way of naming a definition, with the route it must be reported as. The input is used only
  // by the case that reads standard input.
  struct Case {
    std::string location;
    std::string input;
    std::string route;
    const char* answer;
  };
  // Both URLs look alike to the user, but the one on loopback must be reported as local and the
  // other as url. PASS and FAIL are mixed so that the verdict cannot be a constant.
  const Case cases[] = {
      {"petstore.yaml", "", "file", kPass},
      {"https://specs.example.com/petstore.json", "", "url", kFail},
      {service.Url("/local.yaml"), "", "local", kPass},
      {"orders", "", "app", kPass},
      {"-", R"({"openapi": "3.0.0"})", "stdin", kFail},
  };
  service.Answer("GET", "/local.yaml", 200, "openapi: 3.0.0\n", "text/yaml");
  const char* answer = kPass;
  // The handlers hold answer by reference and read it when a request comes in, so setting it
  // before a run is enough to change the verdict. All three endpoints reply alike, whichever one a
  // route uses.
  for (const char* path :
       {"/sdkgen/api/validate", "/sdkgen/api/validate/upload", "/sdkgen/api/validate/raw"}) {
    service.Handle("POST", path, [&answer](const RecordedRequest&) { return JsonAnswer(answer); });
  }
  for (const Case& c : cases) {
    answer = c.answer;
    const ProgramResult result = program.Run({"validate", c.location, "--json"}, false, c.input);
    // A FAIL verdict still ends with status 0: the run did its work, and the caller reads the
    // verdict from valid.
    EXPECT_EQ(result.status, 0) << c.location << result.err;
    const ordered_json document = OnlyJson(result);
    // Compares addresses, not text, which works because the cases store the pointer to kPass
    // itself.
    const bool valid = c.answer == kPass;
    EXPECT_EQ(document["location"], c.location);
    EXPECT_EQ(document["route"], c.route) << c.location;
    EXPECT_EQ(document["valid"], valid) << c.location;
    // The service's details must be passed on whole, so the entire answer is compared and not only
    // its inner details object.
    EXPECT_EQ(document["details"], ordered_json::parse(c.answer)) << c.location;
    EXPECT_EQ(document["message"].is_null(), valid) << c.location;
    // "/paths" names nothing in the documents sent: a problem without a place.
    EXPECT_EQ(document["problems"],
              valid ? ordered_json::array()
                    : ordered_json::parse(R"([{"severity": "error", "keyword": "required",)"
                                          R"( "message": null, "pointer": null, "file": null,)"
                                          R"( "line": null, "column": null}])"))
        << c.location;
    // Collects the keys as printed, so an additional, missing or reordered field fails here even
    // if the values checked above are right.
    EXPECT_EQ(
        std::vector<std::string>({"location", "route", "valid", "details", "message", "problems"}),
        [&] {
          std::vector<std::string> keys;
          for (const auto& [key, value] : document.items()) keys.push_back(key);
          return keys;
        }());
    EXPECT_EQ(result.err, "") << c.location;
  }

  // Neither a file nor an app of the listing, so the name is looked up in the space and reported
  // as missing there.
  ExpectFailure(program.Run({"validate", "no-such-app", "--json"}),
                "no-such-app does not exist in this space");

  // No verdict is a failure as without --json: the usual text on standard
  // error, nothing on standard output, status 1; and nothing is sent for an
  // app without a usable document.
  const auto validations = [&] {
    // Counts afresh at each call. Requests from earlier cases stay recorded, so only the
    // difference around a run says whether that run sent something.
    return service.RequestsTo("POST", "/sdkgen/api/validate").size() +
           service.RequestsTo("POST", "/sdkgen/api/validate/upload").size();
  };
  struct NoVerdict {
    std::string location;
    const char* answer;
    std::string text;
    bool sent;
  };
  // The first three fail before there is a document to send. The other two reach the service, but
  // RUNNING is not a verdict and text that is not JSON yields an empty status.
  const NoVerdict noVerdicts[] = {
      {"bare", kPass, "No OpenAPI path set in environment variable `OPENAPI_SPEC`", false},
      {"gone", kPass, "/gone.json':\nthe server answered with status 404", false},
      {"missing.json", kPass, "missing.json", false},
      {"orders", R"({"status":"RUNNING"})", "Status: RUNNING", true},
      {"petstore.yaml", "not json", "Status: \nDetails:", true},
  };
  for (const NoVerdict& c : noVerdicts) {
    answer = c.answer;
    const std::size_t before = validations();
    const ProgramResult result = program.Run({"validate", c.location, "--json"});
    EXPECT_EQ(result.status, 1) << c.location;
    EXPECT_EQ(result.out, "") << c.location;
    EXPECT_TRUE(result.err.starts_with("FAILED\n")) << c.location << "\n" << result.err;
    EXPECT_NE(result.err.find(c.text), std::string::npos) << c.location << "\n" << result.err;
    // A run without a verdict must not read as if the document had been judged and rejected.
    EXPECT_EQ(result.err.find("not valid"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(validations() > before, c.sent) << c.location;
  }
  // Empty standard input is an error of its own, not an empty document to be validated.
  ExpectFailure(program.Run({"validate", "-", "--json"}, false, ""),
                "No OpenAPI definition was read from standard input");
}

// Adds a scripted generator job to the fixture, from the upload through the status query to the
// download of the archive.
class GenerateJsonTest : public JsonOutputTest {
 protected:
  // A zip archive holding pets/a.swift.
  std::string Archive(const std::string& content = "let a = 1\n") {
    const std::string path = (program.dir().path() / "made.zip").string();
    int error = 0;
    // ZIP_TRUNCATE matters when a test scripts a second job: the path is the same, and without it
    // the earlier archive would be opened and adding pets/a.swift again would fail.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_dir_add(archive, "pets/", ZIP_FL_ENC_UTF_8);
    // The 0 leaves the buffer with the caller, and libzip reads it only in zip_close. The content
    // must therefore outlive that call, which it does as a parameter of this function.
    zip_file_add(archive, "pets/a.swift",
                 zip_source_buffer(archive, content.data(), content.size(), 0), ZIP_FL_ENC_UTF_8);
    // Writes the archive to disk, so the file can be read only after this.
    zip_close(archive);
    return ReadFile(path);
  }
  // Scripts a job that has already reached finalStatus at the first status query, so no run has to
  // wait for it. The message bad document is sent with whatever status is given, but only the test
  // of a failed job looks for it. Calling this again replaces the archive while the job id stays
  // job-7.
  void ScriptJob(std::string_view finalStatus, const std::string& content = "let a = 1\n") {
    service.Answer(
        "POST", "/sdkgen/api/generator/upload/android", 202,
        R"({"job": {"id": "job-7", "url": ")" + service.Url("/files/job-7.zip") + R"("}})");
    service.Answer("GET", "/sdkgen/api/generator/job-7/status", 200,
                   R"({"status": ")" + std::string(finalStatus) +
                       R"(", "messages": [{"message": "bad document"}]})");
    service.Answer("GET", "/files/job-7.zip", 200, Archive(content), "application/zip");
  }
};

// An extraction that replaces an earlier one lists what changed since.
TEST_F(GenerateJsonTest, ReplacingAnExtractionGivesTheChanges) {
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  const std::vector<std::string> args = {"generate", "petstore.yaml", "pets",   "--android",
                                         "--output", "sdk",           "--json", "--unzip"};
  // The first run extracts the archive with a = 1 and gives the second one something to compare
  // with.
  ScriptJob("FINISHED");
  ASSERT_EQ(program.Run(args).status, 0);
  // Only the content of pets/a.swift differs, from a = 1 to a = 2, so it must be listed as
  // changed, with nothing added or removed.
  ScriptJob("FINISHED", "let a = 2\n");
  const ProgramResult result = program.Run(args);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(OnlyJson(result)["changes"], (ordered_json{{"added", ordered_json::array()},
                                                       {"changed", {"pets/a.swift"}},
                                                       {"removed", ordered_json::array()}}));
}

TEST_F(GenerateJsonTest, GenerateGivesTheJobAndWhereTheSdkIs) {
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  struct Case {
    std::vector<std::string> flags;
    ordered_json unzipped_to;
  };
  // Without --unzip there is no extraction and unzipped_to is null; with it the value is the
  // output directory as it was given.
  const Case cases[] = {{{}, nullptr}, {{"--unzip"}, "sdk"}};
  for (const Case& c : cases) {
    ScriptJob("FINISHED");
    std::vector<std::string> args = {"generate", "petstore.yaml", "pets",  "--android",
                                     "--output", "sdk",           "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramResult result = program.Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // Paths stay relative, as on the command line. changes is null in both rounds: the first
    // extracts nothing, and the second finds no earlier extraction to compare with, only the
    // archive left by the first.
    EXPECT_EQ(OnlyJson(result), (ordered_json{{"sdk_name", "pets"},
                                              {"platform", "android"},
                                              {"job_id", "job-7"},
                                              {"archive", "sdk/pets.zip"},
                                              {"unzipped_to", c.unzipped_to},
                                              {"changes", nullptr}}))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
  // The pets folder comes from the archive itself, so the file lands in sdk/pets and not directly
  // in sdk.
  EXPECT_TRUE(fs::exists(work / "sdk" / "pets" / "a.swift"));
}

TEST_F(GenerateJsonTest, AFailedJobLeavesStandardOutputEmpty) {
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  ScriptJob("FAILED");
  // The text looked for is the job's own message from the status answer, so the reason given by
  // the service must reach the user.
  ExpectFailure(program.Run({"generate", "petstore.yaml", "pets", "--android", "--json"}),
                "bad document");
  // A usage error's help goes to standard error too.
  const ProgramResult usage = program.Run({"generate", "petstore.yaml", "--json"});
  ExpectFailure(usage, "No platform flag provided");
  // The flag's name is part of the help text, so finding it shows that the help was printed along
  // with the error.
  EXPECT_NE(usage.err.find("--json"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace oxtel::testing
