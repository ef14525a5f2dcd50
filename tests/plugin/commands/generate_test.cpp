// `generate` end to end through the in-process program, against a fake
// generator service and Cloud Foundry API on loopback.
#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/http_server.h"
#include "support/pipe.h"
#include "support/program.h"
#include "support/served_application.h"
#include "support/session_fixture.h"
#include "support/split_document.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kJob[] = "/sdkgen/api/generator/job-7/status";
constexpr char kFinished[] = R"({"status": "FINISHED"})";

// Taken before any test changes the working directory.
const fs::path kSourceDir =
    fs::absolute(std::getenv("OXTEL_SOURCE_DIR") ? std::getenv("OXTEL_SOURCE_DIR") : ".");

std::string Fixture(const std::string& name) {
  return ReadFile(kSourceDir / "tests/plugin/testdata" / name);
}

// A zip archive holding `files` (name, content), deflated, as bytes.
std::string MakeZip(const fs::path& scratch,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string path = (scratch / "made.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, content] : files) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (name.ends_with("/")) {
      zip_source_free(source);
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes = ReadFile(path);
  fs::remove(path);
  return bytes;
}

class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = "bearer " + MakeTestJwt("u1", "dev@example.com", "dev@example.com");
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf", {.target = service.Url(),
                                                                     .access_token = token,
                                                                     .space_guid = "space-1",
                                                                     .space_name = "dev"}));
    work = program.dir().path() / "work";
    fs::create_directories(work);
    previous = fs::current_path();
    fs::current_path(work);
    archive = MakeZip(program.dir().path(), {{"pets/", ""}, {"pets/src/a.swift", "let a = 1\n"}});
  }
  void TearDown() override { fs::current_path(previous); }

  // Scripts an accepted job at `submitPath` whose archive is `zip` (else
  // `archive`) and, when `finishes`, a first poll that finds it finished.
  void ScriptJob(const std::string& submitPath, std::string zip = "", bool finishes = true) {
    service.Answer(
        "POST", submitPath, 202,
        R"({"job": {"id": "job-7", "url": ")" + service.Url("/files/job-7.zip") + R"("}})");
    if (finishes) service.Answer("GET", kJob, 200, kFinished);
    service.Answer("GET", "/files/job-7.zip", 200, zip.empty() ? archive : std::move(zip),
                   "application/zip");
  }

  // Where the submissions' records are kept: the host's tmp directory.
  fs::path JobRecords() const {
    return fs::path(program.Home()) / ".cirrova" / "tmp" / "Oxtel-sdk-gen-jobs.json";
  }

  ProgramResult Generate(std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    return program.Run(args);
  }

  ProgramHarness program;
  FakeService service;
  std::string token;
  fs::path work;
  fs::path previous;
  std::string archive;
};

// The way a typed location went, read from what reached the services: an
// upload ("file"), a document URL sent on ("url " and the URL), a document
// fetched from the user's machine and sent as text ("local"), or an app looked
// up in the space ("app"). A route that failed before its request is told by
// its message.
std::string RouteTaken(const ProgramResult& result, const std::vector<RecordedRequest>& requests) {
  for (const RecordedRequest& request : requests) {
    if (request.path == "/sdkgen/api/generator/upload/android") return "file";
    if (request.path == "/sdkgen/api/generator/android") {
      return "url " + nlohmann::json::parse(request.body).value("swaggerUrl", "?");
    }
    if (request.path == "/sdkgen/api/generator/pets/android") return "local";
    if (request.path.starts_with("/v2/")) return "app";
  }
  if (result.out.find("Unable to retrieve the OpenAPI definition from local file") !=
      std::string::npos) {
    return "file";
  }
  if (result.out.find("Unable to retrieve the Swagger definition from URL") != std::string::npos) {
    return "local";
  }
  return "none: " + result.out;
}

// Unlike validate, generate looks a document name that is no file up as an
// app first, and sends any text with "https://" on as a URL.
TEST_F(GenerateTest, TypedLocationsTakeTheirRoutes) {
  service.Answer("GET", "/openapi.json", 200, R"({"openapi": "3.0.0"})");
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  const std::string host = service.Url().substr(std::string("http://").size());
  struct Case {
    std::string location;
    std::string route;
  };
  const Case cases[] = {
      {"petstore.yaml", "file"},
      {"missing.yaml", "app"},
      {"spec.yml", "app"},
      {"specs/missing.json", "app"},
      {"specs.example.com/openapi.json", "app"},
      {"my.app", "url my.app"},
      {"./missing.yaml", "file"},
      {"/no/such/missing.yaml", "file"},
      {"C:\\specs\\openapi.yaml", "app"},
      {"my app.yaml", "app"},
      {"https://bad host/x.json", "url https://bad host/x.json"},
      {"http://bad host/x.json", "url http://bad host/x.json"},
      {"https://specs.example.com/petstore.json", "url https://specs.example.com/petstore.json"},
      {"ftp://files.example.com/openapi.yaml", "url ftp://files.example.com/openapi.yaml"},
      {"http://" + host + "/openapi.json", "local"},
      {host + "/openapi.json", "local"},
      {"127.0.0.1:8080/openapi.json", "local"},
      {"localhost/openapi.yaml", "local"},
      {"myapp", "app"},
  };
  for (const Case& c : cases) {
    const std::size_t before = service.RequestCount();
    const ProgramResult result = Generate({c.location, "pets", "--android"});
    const std::vector<RecordedRequest> all = service.Requests();
    const std::vector<RecordedRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
    EXPECT_EQ(RouteTaken(result, sent), c.route) << c.location;
  }
}

TEST_F(GenerateTest, LoginGuardComesBeforeTheArgumentChecks) {
  program.env().Set("CF_HOME", program.dir().Join("empty"));
  fs::create_directories(program.dir().Join("empty"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"pets.yaml"}, {"pets.yaml", "--android"}}) {
    const ProgramResult result = Generate(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "FAILED\nNot logged in. Use 'cirrova login' to log in.\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, MissingArgumentOrPlatformIsAUsageFailure) {
  const ProgramResult none = Generate({"--android"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out,
            "FAILED\nIncorrect Usage.\n\nNo OpenAPI document location or app name "
            "provided\n" +
                Fixture("help_generate.txt"));
  const ProgramResult noPlatform = Generate({"https://specs.example.com/pets.json"});
  EXPECT_EQ(noPlatform.status, 1);
  EXPECT_EQ(noPlatform.out, "FAILED\nIncorrect Usage.\n\nNo platform flag provided\n" +
                                Fixture("help_generate.txt"));
  EXPECT_EQ(service.RequestCount(), 0u);
}

// A name that is no plain file name would place the archive and its
// extraction elsewhere: refused before the login guard and any request.
TEST_F(GenerateTest, SdkNamesThatAreNoFileNamesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"./specs/pets.yaml", "../escape"}, R"("../escape")"},
      {{"./specs/pets.yaml", "a/b"}, R"("a/b")"},
      {{"./specs/pets.yaml", "a\\b"}, R"("a\\b")"},
      {{"./specs/pets.yaml", "."}, R"(".")"},
      {{"./specs/pets.yaml", ".."}, R"("..")"},
      {{"./specs/pets.yaml", std::string("a\0b", 3)}, R"("a\x00b")"},
      {{"./specs/pets.yaml", ""}, R"("")"},
      // Derived from the location.
      {{"https://specs.example.com/v1/..json"}, R"(".")"},
      {{"https://specs.example.com/openapi"}, R"("https://specs.example.com/openapi")"},
  };
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  for (const bool loggedIn : {true, false}) {
    if (!loggedIn) {
      program.env().Set("CF_HOME", program.dir().Join("empty"));
      fs::create_directories(program.dir().Join("empty"));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shown);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--android", "--unzip"});
      const ProgramResult result = Generate(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "FAILED\nThe SDK name " + c.shown +
                                " is not allowed: use a file name other than \".\" and \"..\", "
                                "without \"/\", \"\\\" or NUL characters\n\n");
    }
  }
  EXPECT_EQ(service.RequestCount(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

TEST_F(GenerateTest, PlatformFlagsAreTestedIosAndroidSwift) {
  struct Case {
    std::vector<std::string> flags;
    std::string platform;
  } cases[] = {{{"--android", "--ios"}, "ios_swift"},
               {{"--swift", "--android"}, "android"},
               {{"--swift"}, "server_swift"}};
  for (const Case& c : cases) {
    ScriptJob("/sdkgen/api/generator/" + c.platform);
    std::vector<std::string> args{"https://specs.example.com/pets.json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramResult result = Generate(args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/generator/" + c.platform).size(), 1u);
  }
}

TEST_F(GenerateTest, RemoteUrlIsSubmittedAndTheArchiveSavedUnderTheDefaultName) {
  ScriptJob("/sdkgen/api/generator/android");
  const std::string url = "https://specs.example.com/v1/petstore.json?x=1";
  const ProgramResult result = Generate({url, "--android"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      "The 'petstore' SDK has been successfully generated and placed into petstore.zip\nOK\n");
  EXPECT_EQ(ReadFile(work / "petstore.zip"), archive);
  const auto submissions = service.RequestsTo("POST", "/sdkgen/api/generator/android");
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].body,
            R"({"name":"petstore","options":{},"swaggerUrl":")" + std::string(url) + R"("})");
  EXPECT_EQ(submissions[0].Header("Authorization"), "B" + token.substr(1));
  const auto polls = service.RequestsTo("GET", kJob);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].Header("Authorization"), "B" + token.substr(1));
}

TEST_F(GenerateTest, FileIsUploadedAndTheArchiveGoesIntoTheOutputDirectory) {
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  fs::create_directories(work / "out");
  ScriptJob("/sdkgen/api/generator/upload/android");
  const ProgramResult result = Generate({"./specs/pets.yaml", "--android", "--output", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "The 'pets' SDK has been successfully generated and placed into out/pets.zip\nOK\n");
  EXPECT_EQ(ReadFile(work / "out" / "pets.zip"), archive);
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/generator/upload/android");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Query("name"), "pets");
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].filename, "./specs/pets.yaml");
  EXPECT_EQ(uploads[0].parts[0].content, "openapi: 3.0.0\n");
}

TEST_F(GenerateTest, BareFileNameOfAnExistingFileIsUploadedAsTyped) {
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  ScriptJob("/sdkgen/api/generator/upload/ios_swift");
  const ProgramResult result = Generate({"petstore.yaml", "MyPets", "ignored", "--ios"});
  EXPECT_EQ(result.status, 0) << result.out;
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/generator/upload/ios_swift");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Query("name"), "MyPets");
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].filename, "petstore.yaml");
  EXPECT_TRUE(fs::exists(work / "MyPets.zip"));
}

TEST_F(GenerateTest, DocumentOnTheUsersMachineIsFetchedAndSentAsText) {
  FakeService local;
  local.Answer("GET", "/openapi.yaml", 200, "openapi: 3.0.0\ninfo: {}\n", "text/plain");
  ScriptJob("/sdkgen/api/generator/openapi/android");
  const ProgramResult result = Generate({local.Url("/openapi.yaml"), "--android"});
  EXPECT_EQ(result.status, 0) << result.out;
  const auto raw = service.RequestsTo("POST", "/sdkgen/api/generator/openapi/android");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(raw[0].body, "openapi: 3.0.0\ninfo: {}\n");
}

TEST_F(GenerateTest, SplitDocumentsAreSentAsOneBundleOnBothLocalRoutes) {
  WriteFile(work / "openapi.yaml", kSplitRoot);
  WriteFile(work / "schemas" / "pet.yaml", kPetSchema);
  ScriptJob("/sdkgen/api/generator/upload/android");
  EXPECT_EQ(Generate({"./openapi.yaml", "--android"}).status, 0);
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/generator/upload/android");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].filename, "./openapi.yaml");
  EXPECT_EQ(uploads[0].parts[0].content, kSplitBundle);

  FakeService local;
  local.Answer("GET", "/v1/openapi.yaml", 200, kSplitRoot, "text/plain");
  local.Answer("GET", "/v1/schemas/pet.yaml", 200, kPetSchema, "text/plain");
  ScriptJob("/sdkgen/api/generator/openapi/android");
  EXPECT_EQ(Generate({local.Url("/v1/openapi.yaml"), "--android"}).status, 0);
  const auto raw = service.RequestsTo("POST", "/sdkgen/api/generator/openapi/android");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(raw[0].body, kSplitBundle);
}

TEST_F(GenerateTest, BrokenReferenceFailsBeforeAnythingIsSent) {
  WriteFile(work / "openapi.yaml", kSplitRoot);
  const ProgramResult result = Generate({"./openapi.yaml", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe reference 'schemas/pet.yaml' in './openapi.yaml' cannot be bundled: "
            "no such file or directory\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, FileThatIsNotRegularIsRefusedWithoutBeingOpened) {
  if (!MakeFifo(work / "fifo.json")) GTEST_SKIP() << "this system has no FIFOs";
  const ProgramResult result = Generate({"./fifo.json", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nUnable to retrieve the OpenAPI definition from local file './fifo.json':\n"
            "it is not a regular file\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

// A file URL or a port no request could use is refused before anything is
// sent, with what to type instead.
TEST_F(GenerateTest, FileUrlAndPortOutOfRangeAreRefusedAsSuch) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/x.json",
       "'file:///tmp/x.json' is a file URL: give the path of the file itself, as in '/tmp/x.json'"},
      {"http://localhost:99999/x.json",
       "The port 99999 in 'http://localhost:99999/x.json' is out of range: a port is a number "
       "from 1 to 65535"},
  };
  for (const auto& [location, message] : cases) {
    const ProgramResult result = Generate({location, "--android"});
    EXPECT_EQ(result.status, 1) << location;
    EXPECT_EQ(result.out, "FAILED\n" + message + "\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, UnreachableLocalDocumentFails) {
  const ProgramResult result = Generate({"http://127.0.0.1:1/openapi.json", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      result.out.starts_with("FAILED\nUnable to retrieve the Swagger definition from URL "
                             "'http://127.0.0.1:1/openapi.json':\n"))
      << result.out;
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, ApplicationNameIsLookedUpInTheCurrentSpace) {
  const testing::ServedApplication orders(service, program.env());
  const std::string& host = orders.host();
  ScriptJob("/sdkgen/api/generator/server_swift");
  const ProgramResult result = Generate({"orders", "--swift"});
  EXPECT_EQ(result.status, 0) << result.out;
  const auto submissions = service.RequestsTo("POST", "/sdkgen/api/generator/server_swift");
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].body, R"({"name":"orders","options":{},"swaggerUrl":"https://)" + host +
                                     R"(/swagger.json"})");
  EXPECT_TRUE(fs::exists(work / "orders.zip"));
}

// A document name that is neither a file nor an app stops the run before
// anything is submitted; an app of exactly that name is used.
TEST_F(GenerateTest, DocumentNameThatIsNoFileIsLookedUpAsAnAppOnly) {
  for (const char* name : {"missing.json", "specs/missing.yaml", "pets.yml"}) {
    service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                   R"({"total_results": 0, "resources": []})");
    const ProgramResult result = Generate({name, "pets", "--android"});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, std::string("FAILED\nThere is no file named '") + name +
                              "', and no app of that name in this space\n\n");
  }
  for (const RecordedRequest& request : service.Requests()) {
    EXPECT_EQ(request.path, "/v2/spaces/space-1/apps");
  }

  const TempDir tls;
  const TestCertificates certificates = MakeTestCertificates(tls.path());
  FakeService documents(certificates.cert_path, certificates.key_path);
  documents.Answer("GET", "/swagger.json", 200, R"({"openapi": "3.0.0"})");
  program.env().Set("SSL_CERT_FILE", certificates.ca_path);
  const std::string host = documents.Url().substr(std::string("https://").size());
  service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                 R"({"total_results": 1, "resources": [{"metadata": {"guid": "g1"},)"
                 R"( "entity": {"name": "orders.json", "state": "STARTED"}}]})");
  service.Answer("GET", "/v2/apps/g1/env", 200,
                 R"({"environment_json": {"OPENAPI_SPEC": "/swagger.json"},)"
                 R"( "application_env_json": {"VCAP_APPLICATION": {"application_uris": [")" +
                     host + R"("]}}})");
  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult found = Generate({"orders.json", "--android"});
  EXPECT_EQ(found.status, 0) << found.out;
  const auto submissions = service.RequestsTo("POST", "/sdkgen/api/generator/android");
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].body, R"({"name":"orders","options":{},"swaggerUrl":"https://)" + host +
                                     R"(/swagger.json"})");
}

// No submission carries anything but a document: an app without one, or
// whose document does not answer, is reported here.
TEST_F(GenerateTest, ApplicationWithoutAUsableDocumentIsNotSubmitted) {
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

  const ProgramResult worker = Generate({"worker", "--android"});
  EXPECT_EQ(worker.status, 1);
  EXPECT_EQ(worker.out, "FAILED\nNo OpenAPI path set in environment variable `OPENAPI_SPEC`\n\n");

  const ProgramResult orders = Generate({"orders", "--android"});
  EXPECT_EQ(orders.status, 1);
  EXPECT_TRUE(
      orders.out.starts_with("FAILED\nUnable to retrieve the Swagger definition from URL "
                             "'https://127.0.0.1:1/openapi.json':\n"))
      << orders.out;
  for (const RecordedRequest& request : service.Requests()) {
    EXPECT_TRUE(request.path.starts_with("/v2/")) << request.path;
  }
}

TEST_F(GenerateTest, LocalDocumentAnsweringAnErrorIsNotSubmitted) {
  FakeService local;
  const ProgramResult result = Generate({local.Url("/openapi.json"), "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\nUnable to retrieve the Swagger definition from URL '" +
                            local.Url("/openapi.json") +
                            "':\nthe server answered with status 404\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

// An output directory that cannot take the archive is found before the
// round trip, with the message the download would give.
TEST_F(GenerateTest, UnusableOutputDirectoryFailsBeforeAnythingIsSent) {
  WriteFile(work / "pets.yaml", "openapi: 3.0.0\n");
  WriteFile(work / "file", "");
  fs::create_directories(work / "locked");
  fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string directory;
    std::string error;
  };
  std::vector<Case> cases = {
      {"sdk", "open sdk/pets.zip: no such file or directory"},
      {"file", "open file/pets.zip: not a directory"},
      {"/proc", "open /proc/pets.zip: "},
  };
  // The superuser writes where the permission bits say no (and on Windows
  // they keep nobody out).
  if (PermissionBitsApply()) cases.push_back({"locked", "open locked/pets.zip: permission denied"});
  for (const Case& c : cases) {
    const ProgramResult result = Generate({"./pets.yaml", "--android", "--output", c.directory});
    EXPECT_EQ(result.status, 1) << c.directory;
    EXPECT_TRUE(result.out.starts_with("FAILED\nUnable to save the SDK file '" + c.directory +
                                       "/pets.zip':\n" + c.error))
        << result.out;
  }
  fs::permissions(work / "locked", fs::perms::owner_all);
  EXPECT_EQ(service.RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(work / "sdk"));
  // The probe leaves nothing behind.
  ScriptJob("/sdkgen/api/generator/upload/android");
  fs::create_directories(work / "sdk");
  EXPECT_EQ(Generate({"./pets.yaml", "--android", "--output", "sdk"}).status, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "sdk"), fs::directory_iterator()), 1);
}

TEST_F(GenerateTest, UnknownApplicationFails) {
  service.Answer("GET", "/v2/spaces/space-1/apps", 200, R"({"total_results": 0, "resources": []})");
  const ProgramResult result = Generate({"orders", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\norders does not exist in this space\n\n");
}

TEST_F(GenerateTest, FailuresOfTheJobArePrinted) {
  struct Case {
    std::vector<std::pair<std::string, FakeAnswer>> answers;
    std::string error;
  } cases[] = {
      {{{"POST", JsonAnswer(R"({"message": "no quota"})", 403)}},
       "Unable to generate the SDK\nError: no quota"},
      {{{"POST", JsonAnswer(R"({"job": {"id": "job-7"}})", 202)},
        {"GET", JsonAnswer(R"({"status": "FAILED", "messages": [{"message": "m"}]})")}},
       "Generation Failed.\n[{m}]"},
      {{{"POST", JsonAnswer(R"({"job": {"id": "job-7", "url": "http://127.0.0.1:1/x.zip"}})", 202)},
        {"GET", JsonAnswer(kFinished)}},
       "An unexpected error occurred.\nError: [Get \"http://127.0.0.1:1/x.zip\": connection "
       "refused]"},
  };
  for (const Case& c : cases) {
    for (const auto& [method, answer] : c.answers) {
      service.Answer(method, method == "POST" ? "/sdkgen/api/generator/android" : kJob, answer);
    }
    const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "FAILED\n" + c.error + "\n\n");
  }
  EXPECT_FALSE(fs::exists(work / "pets.zip"));
}

// On a terminal a failure of the service's job stops the spinner and blanks
// its line before FAILED; one found before the spinner starts leaves nothing
// drawn, and an app that cannot be looked up leaves the spinner drawing.
TEST_F(GenerateTest, FailuresStopTheSpinnerOnlyWhereTheJobFailed) {
  const std::string blanked = "\r" + std::string(47, ' ') + "\r";
  struct Case {
    std::vector<std::string> args;
    std::function<void()> script;
    // Whether the run drew at all, and whether it stopped the spinner.
    bool draws;
    bool stopped;
  } cases[] = {
      {{"https://specs.example.com/pets.json"}, [] {}, false, false},
      {{"https://specs.example.com/pets.json", "--android"},
       [&] {
         service.Answer("POST", "/sdkgen/api/generator/android", 403, R"({"message": "no"})");
       },
       true,
       true},
      {{"https://specs.example.com/pets.json", "--android"},
       [&] {
         service.Answer("POST", "/sdkgen/api/generator/android", 202,
                        R"({"job": {"id": "job-7"}})");
         service.Answer("GET", kJob, 200, R"({"status": "FAILED", "messages": []})");
       },
       true,
       true},
      {{"orders", "--android"},
       [&] {
         service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                        R"({"total_results": 0, "resources": []})");
       },
       true,
       false},
  };
  program.env().Set("CIRROVA_COLOR", "false");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    c.script();
    Pipe pipe;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "generate");
    const ProgramResult result = program.RunWithSpinner(args, pipe.write_fd());
    pipe.CloseWrite();
    std::string drawn;
    char buffer[4096];
    for (long n; (n = pipe.Read(buffer, sizeof buffer)) > 0;) {
      drawn.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("FAILED\n")) << result.out;
    // A run that draws may end before the first frame: only "nothing" is sure.
    if (!c.draws) {
      EXPECT_EQ(drawn, "");
    }
    EXPECT_EQ(drawn.find(blanked) != std::string::npos, c.stopped) << drawn;
  }
}

TEST_F(GenerateTest, PollsArePacedTwoSecondsApart) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "NOT_STARTED"})");
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  service.Answer("GET", kJob, 200, kFinished);
  const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 3u);
  EXPECT_EQ(program.pauses(), std::vector<std::chrono::nanoseconds>(2, std::chrono::seconds(2)));
}

// An unfinished job is never downloaded: the failure names the job and the
// command that resumes the wait, which needs neither document nor platform.
TEST_F(GenerateTest, JobThatNeverFinishesCanBeWaitedForAgain) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  fs::create_directories(work / "my out");
  const ProgramResult result = Generate(
      {"https://specs.example.com/pets.json", "--android", "--unzip", "--output", "my out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe SDK Gen job job-7 is not complete and is taking longer than expected.\n"
            "Resume the wait with `cirrova sdk generate --job job-7 pets --unzip --output 'my "
            "out'`\n\n");
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 20u);
  EXPECT_EQ(program.pauses(), std::vector<std::chrono::nanoseconds>(19, std::chrono::seconds(2)));
  EXPECT_TRUE(service.RequestsTo("GET", "/files/job-7.zip").empty());

  // The record of the submission keeps no token and is the user's alone.
  const std::string record = ReadFile(JobRecords());
  EXPECT_NE(record.find(service.Url("/files/job-7.zip")), std::string::npos) << record;
  EXPECT_EQ(record.find(token.substr(7)), std::string::npos);
  if (const auto bits = PermissionBits(JobRecords())) {
    EXPECT_EQ(*bits, 0600u);
  }

  service.Answer("GET", kJob, 200, kFinished);
  const ProgramResult resumed = Generate({"--job", "job-7", "--unzip", "--output", "my out"});
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(resumed.out, "The 'pets' SDK has been successfully unzipped into `my out`\nOK\n");
  EXPECT_EQ(ReadFile(work / "my out" / "pets" / "src" / "a.swift"), "let a = 1\n");
  // Under another name, with the platform flags of no account.
  const ProgramResult renamed = Generate({"--job", "job-7", "MyPets", "--ios"});
  EXPECT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_EQ(renamed.out,
            "The 'MyPets' SDK has been successfully generated and placed into MyPets.zip\nOK\n");
  EXPECT_EQ(ReadFile(work / "MyPets.zip"), archive);
  EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/generator/android").size(), 1u);
  EXPECT_EQ(service.RequestsTo("GET", "/files/job-7.zip").size(), 2u);
}

// The download address comes only from the submission's answer: a job this
// machine keeps no record of is refused before anything is sent.
TEST_F(GenerateTest, JobWithoutARecordHereIsRefused) {
  const std::string refused =
      "FAILED\nThere is no record of the job job-7 on this machine: only a job submitted from "
      "here in the last 7 days can be resumed with --job\n\n";
  const ProgramResult none = Generate({"--job", "job-7"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, refused);

  const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const std::string url = service.Url("/files/job-7.zip");
  const std::string recordOf =
      R"({"id": "job-7", "url": ")" + url + R"(", "name": "pets", "platform": "android", )";
  for (const std::string& file : {
           std::string("{not json"),
           std::string(R"({"jobs": 7})"),
           // A week old.
           R"({"jobs": [)" + recordOf + R"("submitted": )" +
               std::to_string(nowSeconds - 7 * 24 * 3600 - 60) + "}]}",
           // A name that is no file name, a platform of no flag.
           R"({"jobs": [{"id": "job-7", "url": ")" + url +
               R"(", "name": "../x", "platform": "android", "submitted": )" +
               std::to_string(nowSeconds) + "}]}",
           R"({"jobs": [{"id": "job-7", "url": ")" + url +
               R"(", "name": "pets", "platform": "cobol", "submitted": )" +
               std::to_string(nowSeconds) + "}]}",
       }) {
    WriteFile(JobRecords(), file);
    const ProgramResult result = Generate({"--job", "job-7"});
    EXPECT_EQ(result.status, 1) << file;
    EXPECT_EQ(result.out, refused) << file;
  }
  EXPECT_EQ(service.RequestCount(), 0u);

  // A malformed file gives way to the next submission's record.
  ScriptJob("/sdkgen/api/generator/android");
  ASSERT_EQ(Generate({"https://specs.example.com/pets.json", "--android"}).status, 0);
  service.Answer("GET", kJob, 404, "{}");
  const ProgramResult unknown = Generate({"--job", "job-7"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "FAILED\nSDKJob job-7 does not exist.\n\n");
}

TEST_F(GenerateTest, JobIdsAndWaitsOutsideTheirFormsAreUsageErrors) {
  const std::string help = Fixture("help_generate.txt");
  const std::string badJob =
      "The job ID must be letters, digits, '.', '_', ':' and '-', starting with a letter or "
      "digit\n";
  for (const char* id : {"../job-7", "a/b", "", "-x", ".", "job 7", "job%2F7", "job\x1b[2J"}) {
    const ProgramResult result = Generate({"--job", id});
    EXPECT_EQ(result.status, 1) << id;
    EXPECT_EQ(result.out, "FAILED\nIncorrect Usage.\n\n" + badJob + help) << id;
  }
  const ProgramResult twoNames = Generate({"--job", "job-7", "pets", "more"});
  EXPECT_EQ(twoNames.status, 1);
  EXPECT_EQ(twoNames.out,
            "FAILED\nIncorrect Usage.\n\nWith --job, the only argument is the SDK "
            "name\n" +
                help);
  const std::string badWait =
      "The wait must be a whole number of seconds, minutes or hours, such as 90s, 10m or 1h, of "
      "at most 24h\n";
  for (const char* wait : {"", "90", "0s", "1d", "25h", "1441m", "86401s", "1.5h", "-5m", "1h30m",
                           "10 m", "99999999999999999999s"}) {
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--wait", wait});
    EXPECT_EQ(result.status, 1) << wait;
    EXPECT_EQ(result.out, "FAILED\nIncorrect Usage.\n\n" + badWait + help) << wait;
  }
  EXPECT_EQ(service.RequestCount(), 0u);
  for (const char* wait : {"24h", "1440m", "86400s"}) {
    ScriptJob("/sdkgen/api/generator/android");
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--wait", wait});
    EXPECT_EQ(result.status, 0) << wait << result.out;
  }
}

// Two seconds apart for the first 40 s, then every 10 s, until the time is
// spent.
TEST_F(GenerateTest, WaitFlagSetsHowLongToWaitInAll) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  const ProgramResult result =
      Generate({"https://specs.example.com/pets.json", "--android", "--wait", "65s"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe SDK Gen job job-7 is not complete and is taking longer than expected.\n"
            "Resume the wait with `cirrova sdk generate --job job-7 pets`\n\n");
  std::vector<std::chrono::nanoseconds> expected(20, std::chrono::seconds(2));
  expected.insert(expected.end(), 2, std::chrono::seconds(10));
  EXPECT_EQ(program.pauses(), expected);
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 23u);
  EXPECT_TRUE(service.RequestsTo("GET", "/files/job-7.zip").empty());
}

// Polls that get no answer, even after the retry layer's attempts, end the
// wait after three in a row; the archive of a job whose last status was not
// complete is never asked for. On a terminal the spinner says so meanwhile.
TEST_F(GenerateTest, ServiceThatStopsAnsweringEndsTheWaitWithoutADownload) {
  Pipe pipe;
  std::string drawn;
  const std::string note = "no answer from the service; asking again in 2 s";
  std::atomic<int> polls{0};
  RawServer generator([&](const std::string& head) -> RawReply {
    const auto reply = [](std::string status, std::string body) {
      return RawReply{"HTTP/1.1 " + status +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body};
    };
    if (head.starts_with("POST ")) {
      return reply("202 Accepted",
                   R"({"job": {"id": "job-7", "url": "http://127.0.0.1:1/files/job-7.zip"}})");
    }
    const int poll = ++polls;
    if (poll == 1) return reply("200 OK", R"({"status": "RUNNING"})");
    // The first attempt of the poll after the first unanswered one waits
    // until the spinner has shown the note.
    if (poll == 5) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      char buffer[4096];
      while (drawn.find(note) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const long n = pipe.Read(buffer, sizeof buffer);
        if (n > 0) {
          drawn.append(buffer, static_cast<std::size_t>(n));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    }
    return RawReply{.bytes = "", .reset = true};
  });
  generator.ReadBodies();
  program.env().Set("CF_HOME",
                    WriteSessionFile(program.dir().path() / "cf-raw", {.target = generator.Url(),
                                                                       .access_token = token,
                                                                       .space_guid = "space-1",
                                                                       .space_name = "dev"}));
  program.env().Set("CIRROVA_COLOR", "false");
  const ProgramResult result = program.RunWithSpinner(
      {"generate", "https://specs.example.com/pets.json", "--android"}, pipe.write_fd());
  pipe.CloseWrite();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("FAILED\nThe SDK generator service cannot be reached: Get \"" +
                                     generator.Url("/sdkgen/api/generator/job-7/status") + "\": "))
      << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "\nThe job job-7 may still be running; resume the wait with `cirrova sdk generate --job "
      "job-7 pets`\n\n"))
      << result.out;
  // One answered poll, then three that the retry layer tried three times each.
  EXPECT_EQ(polls.load(), 10);
  EXPECT_EQ(std::count(program.pauses().begin(), program.pauses().end(), std::chrono::seconds(2)),
            3);
  for (const std::string& head : generator.Heads()) {
    EXPECT_EQ(head.find("/files/"), std::string::npos) << head;
  }
  EXPECT_NE(drawn.find(note), std::string::npos) << drawn;
}

TEST_F(GenerateTest, UnzipIntoTheCurrentDirectoryDeletesTheArchive) {
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  ScriptJob("/sdkgen/api/generator/upload/server_swift");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./specs/pets.yaml", "MyPets", "--swift", "--unzip"},
        {"./specs/pets.yaml", "MyPets", "--swift", "--unzip", "--output", "."}}) {
    fs::remove_all(work / "pets");
    fs::remove(work / ".oxtel-sdk-MyPets.json");
    const ProgramResult result = Generate(args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out,
              "The 'MyPets' SDK has been successfully unzipped into the current directory.\nOK\n");
    EXPECT_EQ(ReadFile(work / "pets" / "src" / "a.swift"), "let a = 1\n");
    EXPECT_FALSE(fs::exists(work / "MyPets.zip"));
  }
}

// With --force, an earlier copy that this program did not unpack gives way
// too.
TEST_F(GenerateTest, UnzipIntoTheOutputDirectoryWithForce) {
  WriteFile(work / "out" / "pets" / "old.swift", "the earlier extraction");
  WriteFile(work / "out" / "notes.txt", "kept");
  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android",
                                         "--unzip", "--output", "out", "--force"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "The 'pets' SDK has been successfully unzipped into `out`\nOK\n");
  EXPECT_EQ(ReadFile(work / "out" / "pets" / "src" / "a.swift"), "let a = 1\n");
  EXPECT_FALSE(fs::exists(work / "out" / "pets" / "old.swift"));
  EXPECT_EQ(ReadFile(work / "out" / "notes.txt"), "kept");
  EXPECT_FALSE(fs::exists(work / "out" / "pets.zip"));
}

// What the user keeps beside or inside an SDK is never lost: the run fails,
// the archive stays, and the user's files are as they were.
TEST_F(GenerateTest, UnzipKeepsWhatThisProgramDidNotUnpack) {
  const std::string failed =
      "FAILED\nThe SDK was successfully generated, but there was an error unzipping the "
      "archived file: ";
  struct Case {
    std::string label;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string zip;      // the archive the service sends ("" for pets/src/a.swift)
    fs::path kept;        // the user's file, below work
    std::string archive;  // where the archive stays, below work
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a source tree named like the SDK",
       [&] { WriteFile(work / "src" / "main.c", "int main(){}\n"); },
       {"https://specs.example.com/pets.json", "src", "--android", "--unzip"},
       "",
       "src/main.c",
       "src.zip",
       "src was not unpacked by this program, so it is not replaced: move it away, choose "
       "another SDK name, or give --force"},
      {"notes added to an earlier SDK",
       [&] {
         ScriptJob("/sdkgen/api/generator/android");
         ASSERT_EQ(Generate({"https://specs.example.com/pets.json", "--android", "--unzip"}).status,
                   0);
         WriteFile(work / "pets" / "NOTES.md", "my notes");
       },
       {"https://specs.example.com/pets.json", "--android", "--unzip"},
       "",
       "pets/NOTES.md",
       "pets.zip",
       "Files unpacked into . by this program have changed since, so they are not replaced "
       "(move them away, choose another SDK name, or give --force):\n  pets/NOTES.md (added)"},
      {"the user's README beside the SDK",
       [&] { WriteFile(work / "README.md", "my project"); },
       {"https://specs.example.com/pets.json", "--android", "--unzip"},
       MakeZip(program.dir().path(), {{"pets/a.swift", "a"}, {"README.md", "the SDK's"}}),
       "README.md",
       "pets.zip",
       "The archive would replace files in . that this program did not unpack (move them away, "
       "choose another SDK name, or give --force):\n  README.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& item : fs::directory_iterator(work)) fs::remove_all(item.path());
    c.setup();
    const std::string userFile = ReadFile(work / c.kept);
    ScriptJob("/sdkgen/api/generator/android", c.zip);

    const ProgramResult result = Generate(c.args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, failed + c.message + "\n\n");
    EXPECT_EQ(ReadFile(work / c.kept), userFile);
    EXPECT_TRUE(fs::exists(work / c.archive));
  }
}

// On a terminal, a replacement says what changed since the last
// generation; the first extraction and a pipe say nothing of it.
TEST_F(GenerateTest, UnzipSaysWhatChangedOnATerminal) {
  const std::string line = "0 files added, 1 changed, 0 removed since the last generation\n";
  const std::vector<std::string> args = {"generate", "https://specs.example.com/pets.json",
                                         "--android", "--unzip"};
  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult first = program.Run(args, /*stdout_is_terminal=*/true);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.find("since the last generation"), std::string::npos) << first.out;

  ScriptJob("/sdkgen/api/generator/android",
            MakeZip(program.dir().path(), {{"pets/", ""}, {"pets/src/a.swift", "let a = 2\n"}}));
  const ProgramResult second = program.Run(args, /*stdout_is_terminal=*/true);
  ASSERT_EQ(second.status, 0) << second.out;
  const std::size_t success =
      second.out.find("successfully unzipped into the current directory.\n");
  ASSERT_NE(success, std::string::npos) << second.out;
  EXPECT_EQ(second.out.substr(second.out.find('\n', success) + 1, line.size()), line) << second.out;

  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult piped = program.Run(args);
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out,
            "The 'pets' SDK has been successfully unzipped into the current directory.\nOK\n");
}

// The failure names its cause, made safe for the terminal (entry names come
// from the archive); the archive and the earlier extraction stay.
TEST_F(GenerateTest, FailedExtractionShowsTheCauseAndKeepsTheArchive) {
  struct Case {
    std::string zip;
    std::string cause;
  };
  const Case cases[] = {
      // Starts like an archive, so the download keeps it; the rest is damage.
      {archive.substr(0, archive.size() / 2),
       "Cannot read the archive pets.zip: Not a zip archive"},
      {MakeZip(program.dir().path(), {{"pets/a.swift", "a"},
                                      {".hidden\xC2\x9B"
                                       "2J",
                                       "x"}}),
       ".hidden\xEF\xBF\xBD"
       "2J is refused: names at the top of an archive may not start with "
       "\".\""},
  };
  WriteFile(work / "pets" / "old.swift", "the earlier extraction");
  for (const Case& c : cases) {
    ScriptJob("/sdkgen/api/generator/android", c.zip);
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--unzip"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "FAILED\nThe SDK was successfully generated, but there was an error unzipping the "
              "archived file: " +
                  c.cause + "\n\n");
    EXPECT_EQ(ReadFile(work / "pets.zip"), c.zip);
    EXPECT_EQ(ReadFile(work / "pets" / "old.swift"), "the earlier extraction");
  }
}

// The spinner draws where a terminal is: on standard output, or on standard
// error when only that is one (`generate ... > log`).
TEST_F(GenerateTest, SpinnerShowsTheJobAndTheDownloadsProgressOnATerminal) {
  std::optional<Pipe> pipe;
  std::string drawn;
  // Reads what the spinner drew until `text` shows up (or ten seconds pass).
  const auto drawnUntil = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (drawn.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const long n = pipe->Read(buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  };

  // The archive is sent in two halves; the second only once the spinner
  // has shown how much of the first arrived.
  const std::string body = archive + std::string(200000 - archive.size(), '\0');
  LoopbackServer storage;
  storage.server().Get("/pets.zip", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(body.size(), "application/zip",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write(body.data(), 100000);
                                    drawnUntil("100.0 kB / 200.0 kB");
                                    return sink.write(body.data() + offset, body.size() - offset);
                                  });
  });
  storage.Start();
  service.Handle("POST", "/sdkgen/api/generator/android", [&](const RecordedRequest&) {
    drawnUntil("platform.");
    return JsonAnswer(R"({"job": {"id": "job-7", "url": ")" + storage.Url("/pets.zip") + R"("}})",
                      202);
  });
  service.Answer("GET", kJob, 200, kFinished);

  program.env().Set("CIRROVA_COLOR", "false");
  for (const bool only_stderr : {false, true}) {
    SCOPED_TRACE(only_stderr ? "only standard error is a terminal" : "standard output is one");
    pipe.emplace();
    drawn.clear();
    const ProgramResult result =
        program.RunWithSpinner({"generate", "https://specs.example.com/pets.json", "--android"},
                               pipe->write_fd(), only_stderr);
    pipe->CloseWrite();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(drawn.find(" Generating the 'pets' SDK for the android platform."), std::string::npos)
        << drawn;
    EXPECT_NE(
        drawn.find(" Generating the 'pets' SDK for the android platform. 100.0 kB / 200.0 kB"),
        std::string::npos)
        << drawn;
    EXPECT_TRUE(result.out.starts_with("The 'pets' SDK has been successfully generated"))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace oxtel::testing
