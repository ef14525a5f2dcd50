// `validate` end to end through the in-process program, against a fake
// generator service and Cloud Foundry API on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_services.h"
#include "support/pipe.h"
#include "support/program.h"
#include "support/served_application.h"
#include "support/session_fixture.h"
#include "support/split_document.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;

// The smallest passing verdict. Both lists are present but empty, so --fail-on warnings finds
// nothing to object to in it either.
constexpr char kPass[] = R"({"status": "PASS", "details": {"errors": [], "warnings": []}})";

// Reads an expected output from the source tree. Without OXTEL_SOURCE_DIR the path is taken
// relative to the current directory, so it resolves only when the tests run from the source root,
// and a test that changes directory has to change back.
std::string Fixture(const std::string& name) {
  const char* source = std::getenv("OXTEL_SOURCE_DIR");
  return ReadFile(fs::path(source ? source : ".") / "tests/plugin/testdata" / name);
}

// Gives each test a logged-in session whose target is the fake service, so that both the Cloud
// Foundry calls and the generator calls of a run are recorded in one place. A test states its
// answers on the service first, then runs the command, then looks at the output and at the
// requests that arrived. A request count of zero therefore shows that the command stopped before
// asking either of them.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scheme is written in lower case on purpose of comparison: RemoteUrlIsSentAsOneQueryValue
    // expects it to go out with a capital B.
    token = "bearer " + MakeTestJwt("u1", "dev@example.com", "dev@example.com");
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf", {.target = service.Url(),
                                                                     .access_token = token,
                                                                     .space_guid = "space-1",
                                                                     .space_name = "dev"}));
  }

  ProgramResult Validate(const std::string& location) {
    return program.Run({"validate", location});
  }

  ProgramHarness program;
  FakeService service;
  std::string token;
};

TEST_F(ValidateTest, LoginGuardComesBeforeTheArgumentCount) {
  // CF_HOME now names an empty directory, which hides the session written by SetUp. The run breaks
  // two rules at once, no login and no argument, and the login message in the output shows which
  // one is checked first.
  program.env().Set("CF_HOME", program.dir().Join("empty"));
  fs::create_directories(program.dir().Join("empty"));
  const ProgramResult result = program.Run({"validate"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nNot logged in. Use 'cirrova login' to log in.\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ValidateTest, WrongArgumentCountIsAUsageFailureThatSaysWhy) {
  // One location is the right number, so both too few and too many are tried. With three, the
  // message names b.json, the first argument beyond the one that is accepted, and not the last one
  // typed.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"validate"}, "No OpenAPI document location or app name provided"},
      {{"validate", "a.json", "b.json", "c.json"},
       "Too many arguments: the first unexpected one is b.json"},
  };
  for (const auto& [args, why] : cases) {
    const ProgramResult result = program.Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "FAILED\nIncorrect Usage.\n\n" + why + "\n" + Fixture("help_validate.txt"));
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ValidateTest, RemoteUrlIsSentAsOneQueryValue) {
  service.Answer("POST", "/sdkgen/api/validate", 200, kPass);
  // The URL has a query of its own with an & in it. Put into the request unescaped, it would split
  // there: url would end at version=2 and format=json would become a second parameter of the
  // validation request.
  const std::string url = "https://specs.example.com/petstore.json?version=2&format=json";
  const ProgramResult result = Validate(url);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto requests = service.RequestsTo("POST", "/sdkgen/api/validate");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Query("url"), url);
  // Query gives the decoded value, which alone would not show how it travelled. The raw query must
  // have no & at all, which holds only if the one inside the URL was escaped.
  EXPECT_EQ(requests[0].raw_query.find('&'), std::string::npos) << requests[0].raw_query;
  // The session holds "bearer ..." and the header must carry "Bearer ...": only the first letter
  // differs, the rest of the token goes out unchanged.
  EXPECT_EQ(requests[0].Header("Authorization"), "B" + token.substr(1));
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(ValidateTest, InvalidDocumentIsAVerdictNotAFailure) {
  // The answer has errors but no warnings member. The printed details still show both, with the
  // missing one as null, and the exit status stays 0 because a FAIL is an answer to the question
  // asked.
  service.Answer("POST", "/sdkgen/api/validate", 200,
                 R"({"status": "FAIL", "details": {"errors": [{"path": "/paths", )"
                 R"("keyword": "required"}]}})");
  const ProgramResult result = Validate("https://specs.example.com/petstore.json");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "The OpenAPI specification is not valid.\nStatus: FAIL\nDetails:{\n"
            "    \"errors\": [\n        {\n            \"path\": \"/paths\",\n"
            "            \"keyword\": \"required\"\n        }\n    ],\n"
            "    \"warnings\": null\n}\n");
}

TEST_F(ValidateTest, ExistingFileIsUploadedEvenWhenShapedLikeAHostName) {
  service.Answer("POST", "/sdkgen/api/validate/upload", 200, kPass);
  const fs::path work = program.dir().path() / "work";
  // The bare name petstore.yaml could be read as a host called petstore in a domain yaml. The file
  // has to exist in the current directory for this test, so the directory is changed around the
  // run and restored before the checks.
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  const ProgramResult result = Validate("petstore.yaml");
  fs::current_path(previous);
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/validate/upload");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].name, "file");
  EXPECT_EQ(uploads[0].parts[0].filename, "petstore.yaml");
  EXPECT_EQ(uploads[0].parts[0].content, "openapi: 3.0.0\n");
  // The upload route replaces the URL route; the document must not also be sent as a location to
  // fetch.
  EXPECT_TRUE(service.RequestsTo("POST", "/sdkgen/api/validate").empty());
}

// Runs `body` with the current directory set to `dir`.
template <class Body>
auto InDirectory(const fs::path& dir, Body body) {
  // The directory is created first because changing to one that does not exist throws. The current
  // directory belongs to the whole process, and the program runs inside it, so the old one is put
  // back before returning. The body must return a value, since its result is held across that
  // step.
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  auto result = body();
  fs::current_path(previous);
  return result;
}

// The way a typed location went, read from what reached the services: an
// upload ("file"), a document URL sent on ("url " and the URL), a document
// fetched from the user's machine and sent as text ("local"), or an app looked
// up in the space ("app"). A route that failed before its request is told by
// its message.
std::string RouteTaken(const ProgramResult& result, const std::vector<RecordedRequest>& requests) {
  // The first request that matches decides. When the fake service also plays the user's own
  // server, its GET /openapi.json is among the requests too; it matches no branch, so the loop
  // moves on to the /raw request after it. An application is told by its /v2/ lookup, which comes
  // before a validation could be sent.
  for (const RecordedRequest& request : requests) {
    if (request.path == "/sdkgen/api/validate/upload") return "file";
    if (request.path == "/sdkgen/api/validate") return "url " + request.Query("url");
    if (request.path == "/sdkgen/api/validate/raw") return "local";
    if (request.path.starts_with("/v2/")) return "app";
  }
  // No telling request arrived, so the message decides. The two texts differ in their wording,
  // OpenAPI definition from a local file against Swagger definition from a URL, and that
  // difference is what separates the routes here.
  if (result.out.find("Unable to retrieve the OpenAPI definition from local file") !=
      std::string::npos) {
    return "file";
  }
  if (result.out.find("Unable to retrieve the Swagger definition from URL") != std::string::npos) {
    return "local";
  }
  // The output is made part of the result so that a failed comparison shows what the program said
  // instead.
  return "none: " + result.out;
}

TEST_F(ValidateTest, TypedLocationsTakeTheirRoutes) {
  // The fake service also stands in for a server on the user's machine here, which is why its own
  // address appears among the locations below.
  service.Answer("GET", "/openapi.json", 200, R"({"openapi": "3.0.0"})");
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  const std::string host = service.Url().substr(std::string("http://").size());
  struct Case {
    std::string location;
    std::string route;
  };
  const Case cases[] = {
      {"petstore.yaml", "file"},
      {"missing.yaml", "file"},
      {"spec.yml", "file"},
      {"specs/missing.json", "file"},
      {"specs.example.com/openapi.json", "file"},
      {"my.app", "url my.app"},
      {"./missing.yaml", "file"},
      {"/no/such/missing.yaml", "file"},
      {"C:\\specs\\openapi.yaml", "file"},
      {"my app.yaml", "file"},
      {"https://bad host/x.json", "file"},
      {"http://bad host/x.json", "url http://bad host/x.json"},
      {"https://specs.example.com/petstore.json", "url https://specs.example.com/petstore.json"},
      {"ftp://files.example.com/openapi.yaml", "url ftp://files.example.com/openapi.yaml"},
      {"http://" + host + "/openapi.json", "local"},
      {host + "/openapi.json", "local"},
      {"http://127.1" + host.substr(host.find(':')) + "/openapi.json", "local"},
      {"127.0.0.1:8080/openapi.json", "local"},
      {"localhost/openapi.yaml", "local"},
      {"myapp", "app"},
  };
  for (const Case& c : cases) {
    // The service keeps the requests of earlier rounds. The count taken before the run marks where
    // this round's begin; without it, RouteTaken would find the first match of an earlier case and
    // report that route.
    const std::size_t before = service.RequestCount();
    const ProgramResult result = InDirectory(work, [&] { return Validate(c.location); });
    const std::vector<RecordedRequest> all = service.Requests();
    const std::vector<RecordedRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
    EXPECT_EQ(RouteTaken(result, sent), c.route) << c.location;
  }
}

TEST_F(ValidateTest, SplitFileIsUploadedAsOneBundleUnderItsOwnName) {
  service.Answer("POST", "/sdkgen/api/validate/upload", 200, kPass);
  const fs::path work = program.dir().path() / "work";
  // The root refers to schemas/pet.yaml, so both files must be in place under the same directory
  // for the reference to resolve.
  WriteFile(work / "openapi.yaml", kSplitRoot);
  WriteFile(work / "schemas/pet.yaml", kPetSchema);
  const ProgramResult result = InDirectory(work, [&] { return Validate("./openapi.yaml"); });
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/validate/upload");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].name, "file");
  // The part carries the name as typed, with its ./ in front, even though the content is a bundle
  // made from two files. There is one part only: the referenced file is not sent beside it.
  EXPECT_EQ(uploads[0].parts[0].filename, "./openapi.yaml");
  EXPECT_EQ(uploads[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(uploads[0].parts[0].content, kSplitBundle);
}

TEST_F(ValidateTest, DocumentWithOnlyInternalReferencesIsUploadedByteForByte) {
  service.Answer("POST", "/sdkgen/api/validate/upload", 200, kPass);
  const fs::path work = program.dir().path() / "work";
  // The leading comment and the flow style would not survive being parsed and written out again,
  // so they show whether the text was left alone. An internal reference and one to an https URL
  // are both present, and neither may cause bundling.
  const std::string document =
      "# kept as written\nopenapi: 3.0.3\npaths: {/a: {get: {responses: {'200': "
      "{$ref: '#/components/responses/Ok'}}}}}\ncomponents: {responses: {Ok: {description: ok}}}\n"
      "x-remote: {$ref: 'https://example.com/a.yaml'}\n";
  WriteFile(work / "api.yaml", document);
  const ProgramResult result = InDirectory(work, [&] { return Validate("./api.yaml"); });
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/validate/upload");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  // Compared with the string that was written to disk, not with an equivalent document: a changed
  // quote or line break counts as a difference.
  EXPECT_EQ(uploads[0].parts[0].content, document);
}

TEST_F(ValidateTest, BrokenReferenceFailsBeforeAnythingIsSent) {
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "openapi.yaml", kSplitRoot);
  // References resolve from the file that holds them. From work/schemas, two steps up lead to the
  // test's own directory, and cf below it is where SetUp put the session, so the target is outside
  // work. A document must not be able to pull such a file into an upload.
  WriteFile(work / "schemas/pet.yaml", "properties: {key: {$ref: '../../cf/.cf/config.json'}}\n");
  const ProgramResult result = InDirectory(work, [&] { return Validate("./openapi.yaml"); });
  EXPECT_EQ(result.status, 1);
  // The reference is quoted as written, and the file it stands in is named relative to the current
  // directory, so the user can find the line in a tree of many files.
  EXPECT_EQ(result.out,
            "FAILED\nThe reference '../../cf/.cf/config.json' in 'schemas/pet.yaml' cannot be "
            "bundled: it lies outside the current directory\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

// A FIFO would block the run, /dev/zero never end: neither is opened.
TEST_F(ValidateTest, OnlyARegularFileOfAtMost256MiBTakesTheFileRoute) {
  const fs::path work = program.dir().path() / "work";
  // The FIFO is made before any WriteFile call here, so the directory has to be created
  // explicitly.
  fs::create_directories(work);
  if (!MakeFifo(work / "fifo.json")) GTEST_SKIP() << "this system has no FIFOs";
  // The link has an ordinary name and leads to a device. It must be judged by what it points at,
  // or it would pass for a document.
  fs::create_symlink("/dev/zero", work / "zero.json");
  WriteFile(work / "huge.yaml", "");
  // 256 << 20 is 268435456 bytes, the largest size accepted; one more byte is the smallest that
  // must be refused. Extending an empty file leaves a hole, so the test need not write a quarter
  // of a gigabyte.
  fs::resize_file(work / "huge.yaml", (std::uintmax_t{256} << 20) + 1);  // sparse
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"./fifo.json", "it is not a regular file"},
               {"./zero.json", "it is not a regular file"},
               {"./huge.yaml", "it is larger than 256 MiB"}};
  for (const auto& c : cases) {
    const ProgramResult result = InDirectory(work, [&] { return Validate(c.path); });
    EXPECT_EQ(result.status, 1) << c.path;
    EXPECT_EQ(result.out, std::string("FAILED\nUnable to retrieve the OpenAPI definition from "
                                      "local file '") +
                              c.path + "':\n" + c.reason + "\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

// A file that is not there is no verdict on a document: a failure, nothing
// sent, whether it is named by a path or by a bare document name.
TEST_F(ValidateTest, MissingFileIsAFailure) {
  const fs::path work = program.dir().path() / "work";
  // The first path is absolute and its directory is missing too; the second is a bare name that
  // only its ending marks as a document. Both must end in the same message, with the location
  // repeated as typed.
  for (const std::string& path :
       {program.dir().Join("nowhere/spec.yaml"), std::string("missing.json")}) {
    const ProgramResult result = InDirectory(work, [&] { return Validate(path); });
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.out, "FAILED\nUnable to retrieve the OpenAPI definition from local file '" +
                              path + "':\nopen " + path + ": no such file or directory\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

// Status 0 only for the service's verdict (a PASS or FAIL, or the parse
// errors of a 400), said in its own words; whenever no verdict came, a
// failure with the cause and status 1, never a claim that the document is
// not valid.
TEST_F(ValidateTest, StatusIs0ForAVerdictAnd1WhenNoneCouldBeHad) {
  // A FAIL with two empty lists is still a verdict: the status word decides, not the number of
  // problems.
  const std::string fail = R"({"status": "FAIL", "details": {"errors": [], "warnings": []}})";
  const std::string parse = R"({"message": "bad spec", "errors": [{"code": "E1"}]})";
  constexpr char kNotValid[] = "The OpenAPI specification is not valid.\n";
  struct Case {
    int status;
    std::string body;
    int exit;
    std::string out;  // the start of standard output
  };
  // The same HTTP status can fall on either side. A 400 with an errors list is the service's
  // judgement of the document and exits 0, while a 400 with an HTML page exits 1. In the same way
  // a 200 counts only with PASS or FAIL in its body: UNKNOWN and a page of HTML are failures. The
  // 503 text runs "Error" and the message together, and is compared exactly so.
  const Case cases[] = {
      {200, kPass, 0, "Successfully validated OpenAPI.\nOK\n"},
      {200, fail, 0, std::string(kNotValid) + "Status: FAIL\n"},
      {400, parse, 0, std::string(kNotValid) + "There was an error parsing the OpenAPI:\n"},
      {200, "<html>busy</html>", 1, "FAILED\nStatus: \nDetails:"},
      {200, R"({"status": "UNKNOWN"})", 1, "FAILED\nStatus: UNKNOWN\n"},
      {400, "<html>Bad Request</html>", 1, "FAILED\nAn internal error has occurred:\n"},
      {404, "", 1, "FAILED\nAn unexpected error occurred.\n\n"},
      {500, R"({"message": "boom"})", 1, "FAILED\nboom\n\n"},
      {502, "<html>Bad Gateway</html>", 1, "FAILED\nAn unexpected error occurred.\n\n"},
      {503, R"({"message": "down"})", 1, "FAILED\nUnable to validate the OpenAPI:\nErrordown\n\n"},
  };
  for (const Case& c : cases) {
    // The answer is stated anew for each case and takes the place of the one before, so the cases
    // run one after another against a single service.
    service.Answer("POST", "/sdkgen/api/validate", c.status, c.body);
    const ProgramResult result = Validate("https://specs.example.com/petstore.json");
    EXPECT_EQ(result.status, c.exit) << c.status << " " << c.body << "\n" << result.out;
    // Only the start is compared, since some of these outputs go on with details of the body. The
    // exit status above is what tells a verdict from a failure.
    EXPECT_TRUE(result.out.starts_with(c.out)) << c.status << " " << c.body << "\n" << result.out;
  }
}

// No answer at all: the transport's error list is said once, under FAILED,
// whatever the route.
TEST_F(ValidateTest, NoAnswerIsAFailureThatNamesTheErrorsOnce) {
  // The session is the usual one except for its target, a loopback port on which nothing is
  // expected to listen. The connection is refused at once, so the test needs no timeout.
  program.env().Set(
      "CF_HOME", WriteSessionFile(program.dir().path() / "closed", {.target = "http://127.0.0.1:1",
                                                                    .access_token = token,
                                                                    .space_guid = "space-1",
                                                                    .space_name = "dev"}));
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  WriteFile(work / "split.yaml", kSplitRoot);
  WriteFile(work / "schemas/pet.yaml", kPetSchema);
  // The three locations take different ways to the service: a URL passed on, a file uploaded as it
  // is, and a split file that is bundled first. The failure must read the same after each.
  for (const std::string location :
       {"https://specs.example.com/petstore.json", "./petstore.yaml", "./split.yaml"}) {
    const ProgramResult result = InDirectory(work, [&] { return Validate(location); });
    EXPECT_EQ(result.status, 1) << location;
    EXPECT_TRUE(result.out.starts_with("FAILED\nAn unexpected error occurred.\nError: ["))
        << location << "\n"
        << result.out;
    EXPECT_TRUE(result.out.ends_with("]\n\n")) << result.out;
    // The error list is written in square brackets. The first [ being also the last one means that
    // the list appears once, and was not repeated by an outer layer that reported the same
    // failure.
    EXPECT_EQ(result.out.find('['), result.out.rfind('[')) << result.out;
  }
}

TEST_F(ValidateTest, DocumentOnTheUsersMachineIsFetchedAndSentAsText) {
  // A second service plays the user's machine, apart from the one that validates, so the fetch and
  // the validation are recorded separately.
  FakeService local;
  local.Answer("GET", "/openapi.yaml", 200, R"({"openapi": "3.0.0"})", "text/plain");
  service.Answer("POST", "/sdkgen/api/validate/raw", 200, kPass);
  const ProgramResult result = Validate(local.Url("/openapi.yaml"));
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto raw = service.RequestsTo("POST", "/sdkgen/api/validate/raw");
  ASSERT_EQ(raw.size(), 1u);
  // The path ends in .yaml and the server says text/plain, yet the body is JSON and is sent as
  // JSON. The type follows the content, not the name or the header it came with.
  EXPECT_EQ(raw[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(raw[0].body, R"({"openapi": "3.0.0"})");
}

TEST_F(ValidateTest, SplitDocumentOnTheUsersMachineIsSentAsOneBundle) {
  FakeService local;
  // The root is served under /v1/, so its relative reference schemas/pet.yaml must be resolved
  // against the document's URL to /v1/schemas/pet.yaml. Resolved against the host alone it would
  // ask for a path that has no answer.
  local.Answer("GET", "/v1/openapi.yaml", 200, kSplitRoot, "text/plain");
  local.Answer("GET", "/v1/schemas/pet.yaml", 200, kPetSchema, "text/plain");
  service.Answer("POST", "/sdkgen/api/validate/raw", 200, kPass);
  const ProgramResult result = Validate(local.Url("/v1/openapi.yaml"));
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto raw = service.RequestsTo("POST", "/sdkgen/api/validate/raw");
  ASSERT_EQ(raw.size(), 1u);
  // The bundle is YAML text, so it goes out under the YAML type, unlike the JSON document in the
  // test above.
  EXPECT_EQ(raw[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(raw[0].body, kSplitBundle);
  // One request for the root and one for the schema: neither is fetched a second time while the
  // bundle is made.
  EXPECT_EQ(local.RequestCount(), 2u);
}

TEST_F(ValidateTest, UnservedReferenceOnTheUsersMachineFailsBeforeAnythingIsSent) {
  FakeService local;
  // Only the root has an answer; the fake service replies 404 to the schema's path. The message
  // names the containing document by its full URL, since there is no file name to give.
  local.Answer("GET", "/openapi.yaml", 200, kSplitRoot, "text/plain");
  const ProgramResult result = Validate(local.Url("/openapi.yaml"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nThe reference 'schemas/pet.yaml' in '" +
                            local.Url("/openapi.yaml") +
                            "' cannot be bundled: the server answered with status 404\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

// An error page from the user's own server is refused here, never sent to
// the service as the document.
TEST_F(ValidateTest, LocalDocumentAnsweringAnErrorIsRefusedWithItsStatus) {
  FakeService local;
  local.Answer("GET", "/openapi.yaml", 500, "<html>Internal Server Error</html>", "text/html");
  // The first path was never given an answer and yields 404, the second yields the 500 stated
  // above. Both must be refused with their own number in the message.
  for (const auto& [path, status] : {std::pair{"/missing.json", "404"}, {"/openapi.yaml", "500"}}) {
    const ProgramResult result = Validate(local.Url(path));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "FAILED\nUnable to retrieve the Swagger definition from URL '" +
                              local.Url(path) + "':\nthe server answered with status " + status +
                              "\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ValidateTest, FileUrlAndPortOutOfRangeAreRefusedAsSuch) {
  // Both are recognised from the text of the location, before a connection is tried. The file URL
  // is answered with the path to type instead, taken from the URL itself; 99999 is above 65535,
  // the highest port number.
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/x.json",
       "'file:///tmp/x.json' is a file URL: give the path of the file itself, as in '/tmp/x.json'"},
      {"http://localhost:99999/x.json",
       "The port 99999 in 'http://localhost:99999/x.json' is out of range: a port is a number "
       "from 1 to 65535"},
  };
  for (const auto& [location, message] : cases) {
    const ProgramResult result = Validate(location);
    EXPECT_EQ(result.status, 1) << location;
    EXPECT_EQ(result.out, "FAILED\n" + message + "\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ValidateTest, UntypableLocalDocumentFails) {
  FakeService local;
  // The bracket is never closed, so the text parses neither as JSON nor as YAML, and the path
  // /spec has no ending to go by.
  local.Answer("GET", "/spec", 200, "key: [unclosed", "text/plain");
  const ProgramResult result = Validate(local.Url("/spec"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nUnable to determine type of Swagger\n\n");
}

TEST_F(ValidateTest, ApplicationNameIsLookedUpInTheCurrentSpace) {
  const testing::ServedApplication orders(service, program.env());
  const std::string& host = orders.host();
  service.Answer("POST", "/sdkgen/api/validate", 200, kPass);

  const ProgramResult result = Validate("orders");
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto validations = service.RequestsTo("POST", "/sdkgen/api/validate");
  ASSERT_EQ(validations.size(), 1u);
  // The application is turned into a URL made of https, its host and its document path. That URL
  // is handed to the service, so the document itself is not sent from here.
  EXPECT_EQ(validations[0].Query("url"), "https://" + host + "/swagger.json");
}

// An application whose document cannot be had is reported here with status
// 1; the service is asked nothing.
TEST_F(ValidateTest, ApplicationWithoutAUsableDocumentIsNoVerdict) {
  service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                 R"({"total_results": 2, "resources": [)"
                 R"({"metadata": {"guid": "g1"}, "entity": {"name": "worker"}},)"
                 R"({"metadata": {"guid": "g2"}, "entity": {"name": "orders"}}]})");
  service.Answer("GET", "/v2/apps/g1/env", 200,
                 R"({"environment_json": {}, "application_env_json": )"
                 R"({"VCAP_APPLICATION": {"application_uris": ["worker.example.com"]}}})");
  service.Answer("GET", "/v2/apps/g2/env", 200,
                 R"({"environment_json": {"OPENAPI_SPEC": "/openapi.json"}, )"
                 R"("application_env_json": {"VCAP_APPLICATION": )"
                 R"({"application_uris": ["127.0.0.1:1"]}}})");

  const ProgramResult worker = Validate("worker");
  EXPECT_EQ(worker.status, 1);
  EXPECT_EQ(worker.out, "FAILED\nNo OpenAPI path set in environment variable `OPENAPI_SPEC`\n\n");

  const ProgramResult orders = Validate("orders");
  EXPECT_EQ(orders.status, 1);
  EXPECT_TRUE(
      orders.out.starts_with("FAILED\nUnable to retrieve the Swagger definition from URL "
                             "'https://127.0.0.1:1/openapi.json':\n"))
      << orders.out;
  // After the headline comes the transport's own error, which quotes the URL again. The search
  // starts after the scheme and includes the closing quote and colon, so the headline's
  // single-quoted URL cannot match it.
  EXPECT_NE(orders.out.find("127.0.0.1:1/openapi.json\": "), std::string::npos) << orders.out;
  // The lookups under /v2/ are recorded as well, so the total request count is not zero here and
  // the validation path has to be checked by itself.
  EXPECT_TRUE(service.RequestsTo("POST", "/sdkgen/api/validate").empty());
}

TEST_F(ValidateTest, UnknownApplicationFails) {
  // The space does hold an application, named Orders with a capital. Names are compared with their
  // case, so orders is not found.
  service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                 R"({"total_results": 1, "resources": [{"metadata": {"guid": "g1"},)"
                 R"( "entity": {"name": "Orders"}}]})");
  const ProgramResult result = Validate("orders");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\norders does not exist in this space\n\n");
}

// An answer naming a place that exists, one that does not, and a warning
// with a place.
constexpr char kFailWithPlaces[] =
    R"({"status": "FAIL", "details": {"errors": [{"path": "/info/title", "keyword": "type"},)"
    R"( {"path": "/openapi", "keyword": "required"}],)"
    R"( "warnings": [{"message": "no operations", "path": "#/paths"}]}})";
constexpr char kPlacedDocument[] = "info:\n  title: 5\npaths: {}\n";

TEST_F(ValidateTest, ProblemsAreLocatedInWhatTheRouteSentAfterTheVerdict) {
  for (const char* path :
       {"/sdkgen/api/validate", "/sdkgen/api/validate/upload", "/sdkgen/api/validate/raw"}) {
    // The same verdict waits on all three routes, so a difference in the printed lines can only
    // come from how the document was read.
    service.Answer("POST", path, 200, kFailWithPlaces);
  }
  FakeService local;
  local.Answer("GET", "/api.yaml", 200, kPlacedDocument, "text/plain");
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "specs/api.yaml", kPlacedDocument);
  const auto expected = [&](const std::string& file) {
    return file + ":2:10: error: type at /info/title\n" + file + ":3:8: warning: no operations\n";
  };
  // Places are shown by the name that suits the route. A file is shown relative to the current
  // directory, so ./specs/api.yaml and its absolute path both become specs/api.yaml; standard
  // input is shown as - and a fetched document by its URL. For a remote URL the text is not at
  // hand, so no lines follow.
  const struct {
    std::string location;
    std::string input;
    std::string lines;
  } cases[] = {
      {"./specs/api.yaml", "", expected("specs/api.yaml")},
      {(work / "specs/api.yaml").string(), "", expected("specs/api.yaml")},
      {"-", kPlacedDocument, expected("-")},
      {local.Url("/api.yaml"), "", expected(local.Url("/api.yaml"))},
      {"https://specs.example.com/api.yaml", "", ""},
  };
  for (const auto& c : cases) {
    const ProgramResult result = InDirectory(work, [&] {
      return program.Run({"validate", c.location}, false, c.input);
    });
    EXPECT_EQ(result.status, 0) << c.location;
    EXPECT_TRUE(result.out.starts_with("The OpenAPI specification is not valid.\nStatus: FAIL\n"))
        << result.out;
    // The closing brace ends the printed details, so the lines must follow directly after them.
    // For the remote URL the expected lines are empty and the output has to end at that brace.
    EXPECT_TRUE(result.out.ends_with("}\n" + c.lines)) << c.location << "\n" << result.out;
  }
}

// Until the bundle's origins say where its values came from, nothing in a
// bundle is shown as a place: it is no file of the user's.
// A place in the bundle lies in the file its value came from, never in the
// bundle the user never wrote.
TEST_F(ValidateTest, ASplitTreeIsLocatedInTheFileTheValueCameFrom) {
  service.Answer("POST", "/sdkgen/api/validate/upload", 200,
                 R"({"status": "FAIL", "details": {"errors": [)"
                 R"({"path": "/components/schemas/pet/type", "keyword": "enum"}]}})");
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "openapi.yaml", kSplitRoot);
  WriteFile(work / "schemas/pet.yaml", kPetSchema);
  const ProgramResult result = InDirectory(work, [&] { return Validate("./openapi.yaml"); });
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      result.out.ends_with("\"warnings\": null\n}\nschemas/pet.yaml:1:7: error: enum at /type\n"))
      << result.out;
}

// Through a bundle of standard input, a place in the root lies in "-", one
// placed from a file in that file.
TEST_F(ValidateTest, APipedSplitTreeIsLocatedInItsOwnTextAndItsFiles) {
  service.Answer("POST", "/sdkgen/api/validate/raw", 200,
                 R"({"status": "FAIL", "details": {"errors": [)"
                 R"({"path": "/info/title", "keyword": "type"},)"
                 R"({"path": "#/components/schemas/pet/properties/name", "keyword": "x"}]}})");
  const fs::path work = program.dir().path() / "work";
  // Only the schema is on disk. The root comes through standard input, and its references are
  // resolved from the current directory.
  WriteFile(work / "schemas/pet.yaml", kPetSchema);
  const ProgramResult result = InDirectory(work, [&] {
    return program.Run({"validate", "-"}, false, kSplitRoot);
  });
  EXPECT_EQ(result.status, 0);
  // The two problems lead to different texts. /info/title belongs to the root and is reported
  // under - with its path unchanged; the other, written with a leading #, lies below the placed
  // schema and is reported as /properties/name of that file.
  EXPECT_TRUE(
      result.out.ends_with("}\n-:2:15: error: type at /info/title\n"
                           "schemas/pet.yaml:2:20: error: x at /properties/name\n"))
      << result.out;
}

// A value placed from a JSON file is located in that file's text, in the
// dotted form as in the pointer form.
TEST_F(ValidateTest, AnErrorInAReferencedJsonFileIsLocatedThere) {
  service.Answer(
      "POST", "/sdkgen/api/validate/upload", 200,
      R"({"status": "FAIL", "details": {"errors": [)"
      R"({"path": "components.schemas.pet.properties.name.type", "keyword": "enum"}]}})");
  const fs::path work = program.dir().path() / "work";
  // The shared root is changed only in the name it refers to, so that the same structure now takes
  // its schema from a JSON file.
  WriteFile(work / "openapi.yaml",
            util::ReplaceAll(kSplitRoot, "schemas/pet.yaml", "schemas/pet.json"));
  WriteFile(work / "schemas/pet.json",
            "{\n  \"type\": \"object\",\n  \"properties\": {\"name\": {\"type\": \"strin\"}}\n}\n");
  const ProgramResult result = InDirectory(work, [&] { return Validate("openapi.yaml"); });
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      result.out.ends_with("}\nschemas/pet.json:3:35: error: enum at /properties/name/type\n"))
      << result.out;
}

TEST_F(ValidateTest, FormatsPrintOnlyTheReportAndFailOnSetsTheStatus) {
  const std::string pass =
      R"({"status": "PASS", "details": {"errors": [], "warnings": [{"message": "w"}]}})";
  const char* answer = kFailWithPlaces;
  service.Handle("POST", "/sdkgen/api/validate/upload",
                 [&answer](const RecordedRequest&) { return JsonAnswer(answer); });
  const fs::path work = program.dir().path() / "work";
  WriteFile(work / "api.yaml", kPlacedDocument);
  // Puts the command and the file in front of the flags. The arguments are taken by value, so the
  // caller's list, such as the flags of a table entry, stays as it was.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"validate", "./api.yaml"});
    return InDirectory(work, [&] { return program.Run(args); });
  };

  const ProgramResult github = run({"--format", "github"});
  EXPECT_EQ(github.status, 0);
  EXPECT_EQ(github.out,
            "::error file=api.yaml,line=2,col=10::type at /info/title\n"
            "::error::required at /openapi\n"
            "::warning file=api.yaml,line=3,col=8::no operations\n");
  EXPECT_EQ(github.err, "");
  const ProgramResult sarif = run({"--format", "sarif", "--fail-on", "invalid"});
  EXPECT_EQ(sarif.status, 2);
  const auto log = nlohmann::ordered_json::parse(sarif.out);
  EXPECT_EQ(log["runs"][0]["results"].size(), 3u);
  EXPECT_EQ(
      log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
      "api.yaml");
  const ProgramResult junit = run({"--format", "junit"});
  EXPECT_TRUE(junit.out.starts_with("<?xml")) << junit.out;
  EXPECT_NE(junit.out.find("failures=\"2\""), std::string::npos) << junit.out;

  struct Status {
    std::string answer;
    std::vector<std::string> flags;
    int status;
  };
  const Status statuses[] = {
      {kFailWithPlaces, {}, 0},
      {kFailWithPlaces, {"--fail-on", "invalid"}, 2},
      {kFailWithPlaces, {"--fail-on", "warnings"}, 2},
      {pass, {"--fail-on", "invalid"}, 0},
      {pass, {"--fail-on", "warnings"}, 2},
      {kPass, {"--fail-on", "warnings"}, 0},
      {R"({"status": "RUNNING"})", {"--fail-on", "invalid"}, 1},
  };
  for (const Status& c : statuses) {
    answer = c.answer.c_str();
    EXPECT_EQ(run(c.flags).status, c.status) << c.answer;
  }
  answer = kPass;
  const ProgramResult passed = run({"--fail-on", "warnings"});
  EXPECT_EQ(passed.out, "Successfully validated OpenAPI.\nOK\n");

  // No verdict: nothing on standard output, the failure on standard error.
  answer = R"({"status": "RUNNING"})";
  const ProgramResult none = run({"--format", "sarif"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("FAILED\nStatus: RUNNING")) << none.err;
}

TEST_F(ValidateTest, UnknownFormatOrLevelAndFormatWithJsonAreUsageFailures) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--format", "xml"}, "Unknown report format 'xml': use github, sarif or junit"},
      {{"--format", "sarif", "--json"}, "--format and --json cannot be used together"},
      {{"--fail-on", "errors"}, "Unknown level 'errors' for --fail-on: use invalid or warnings"},
  };
  for (const auto& [flags, why] : cases) {
    std::vector<std::string> args = {"validate", "https://specs.example.com/a.json"};
    args.insert(args.end(), flags.begin(), flags.end());
    const ProgramResult result = program.Run(args);
    EXPECT_EQ(result.status, 1) << why;
    const std::string& shown = flags[0] == "--format" ? result.err : result.out;
    EXPECT_TRUE(shown.starts_with("FAILED\nIncorrect Usage.\n\n" + why + "\n")) << shown;
    if (flags[0] == "--format") {
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ValidateTest, SpinnerShowsTheLocationCutToFortyBytes) {
  Pipe pipe;
  // The service answers once the spinner has drawn its progress message.
  std::string drawn;
  service.Handle("POST", "/sdkgen/api/validate", [&](const RecordedRequest&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (drawn.find("...") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const long n = pipe.Read(buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return JsonAnswer(kPass);
  });
  const std::string location = "https://specs.example.com/v1/openapi.json";  // 41 bytes
  ASSERT_EQ(location.size(), 41u);
  program.env().Set("CIRROVA_COLOR", "false");
  const ProgramResult result =
      program.RunWithSpinner({"validate", location}, /*spinner_fd=*/pipe.write_fd());
  pipe.CloseWrite();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(drawn.find(" Validating OpenAPI at " + location.substr(0, 40) + "..."),
            std::string::npos)
      << drawn;
}

// A validation answered 503 is sent again after a pause; on a terminal the
// spinner says why while it waits, piped output is what one answer gives.
TEST_F(ValidateTest, UnavailableServiceIsAskedAgainAndTheSpinnerSaysSo) {
  Pipe pipe;
  std::string drawn;
  int calls = 0;
  service.Handle("POST", "/sdkgen/api/validate", [&](const RecordedRequest&) {
    if (calls++ % 2 == 0) return JsonAnswer("{}", 503);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (drawn.find("retrying in 1 s: 503") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      const long n = pipe.Read(buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return JsonAnswer(kPass);
  });
  const std::string location = "https://specs.example.com/petstore.json";
  program.env().Set("CIRROVA_COLOR", "false");
  const ProgramResult spun =
      program.RunWithSpinner({"validate", location}, /*spinner_fd=*/pipe.write_fd());
  pipe.CloseWrite();
  EXPECT_EQ(spun.status, 0);
  EXPECT_NE(drawn.find(" Validating OpenAPI at " + location + " retrying in 1 s: 503 "),
            std::string::npos)
      << drawn;
  EXPECT_EQ(program.pauses().size(), 1u);
  EXPECT_LE(program.pauses()[0], std::chrono::milliseconds(500));

  const ProgramResult piped = Validate(location);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "Successfully validated OpenAPI.\nOK\n");
  EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/validate").size(), 4u);
}

}  // namespace
}  // namespace oxtel::testing
