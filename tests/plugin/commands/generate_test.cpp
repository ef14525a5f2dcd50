// `generate` end to end through the in-process program, against a fake
// generator service and Cloud Foundry API on loopback: the routes of the
// document, the checks before anything is sent and the failures of the job.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/commands/generate_fixture.h"

namespace oxtel::testing {
namespace {

using namespace generate_testing;

// Unlike validate, generate looks a document name that is no file up as an
// app first, and sends any text with "https://" on as a URL.
TEST_F(GenerateTest, TypedLocationsTakeTheirRoutes) {
  // The one document that can really be fetched. The two locations built from the service's own
  // address need it, while the other loopback locations in the table have no answer scripted for
  // them and must still count as the local route.
  service.Answer("GET", "/openapi.json", 200, R"({"openapi": "3.0.0"})");
  WriteFile(work / "petstore.yaml", "openapi: 3.0.0\n");
  const std::string host = service.Url().substr(std::string("http://").size());
  struct Case {
    std::string location;
    std::string route;
  };
  // The expected route follows from the text and from what exists in the work directory.
  // "petstore.yaml" was written above and is a file, while the equally plain "missing.yaml" is an
  // app. A leading "./" or "/" keeps a path a file even when nothing is there.
  // "specs.example.com/openapi.json" has no scheme and is looked up as an app, but a loopback host
  // without a scheme is still local. For a "url" route the rest of the string is the address
  // exactly as submitted, spaces included.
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
    // The service keeps every request since the test began, so the count taken before the run
    // marks where this case's requests start. Without it a route taken by an earlier case would be
    // seen again.
    const std::size_t before = service.RequestCount();
    // The explicit name "pets" keeps the SDK name independent of the location, so only the routing
    // differs between cases.
    const ProgramResult result = Generate({c.location, "pets", "--android"});
    const std::vector<RecordedRequest> all = service.Requests();
    const std::vector<RecordedRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
    EXPECT_EQ(RouteTaken(result, sent), c.route) << c.location;
  }
}

TEST_F(GenerateTest, LoginGuardComesBeforeTheArgumentChecks) {
  // An empty configuration directory stands for a user who has not logged in.
  program.env().Set("CF_HOME", program.dir().Join("empty"));
  fs::create_directories(program.dir().Join("empty"));
  // The lists go from no arguments, through a missing platform, to a complete call. All three must
  // give the login message, which shows that the guard runs before the usage checks that would
  // reject the first two.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"pets.yaml"}, {"pets.yaml", "--android"}}) {
    const ProgramResult result = Generate(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "FAILED\nNot logged in. Use 'cirrova login' to log in.\n\n");
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, MissingArgumentOrPlatformIsAUsageFailure) {
  // The location is tested before the platform: a flag alone reports the missing document, and a
  // document alone reports the missing platform. Both messages are followed by the full help text.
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
    // The name as the message prints it, quoted and escaped: a backslash appears doubled and a NUL
    // as \x00, so the output stays readable whatever was typed.
    std::string shown;
  };
  // The NUL case needs the explicit length 3, because a string built from the bare literal would
  // end at "a". The last two cases give no name, so it comes from the location: "..json" without
  // its ".json" extension leaves ".", and a URL whose last part has no extension is kept whole,
  // slashes and all, and refused for them.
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
  // The document exists, so a refusal in the cases that use it can only come from the name.
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  // The logged-in pass has to come first, since the changed CF_HOME stays in force for the rest of
  // the test. Getting the same message in both passes shows that the name is checked before the
  // login.
  for (const bool loggedIn : {true, false}) {
    if (!loggedIn) {
      program.env().Set("CF_HOME", program.dir().Join("empty"));
      fs::create_directories(program.dir().Join("empty"));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shown);
      std::vector<std::string> args = c.args;
      // With --unzip both the archive and its extraction would depend on the name, so the refusal
      // has to cover both.
      args.insert(args.end(), {"--android", "--unzip"});
      const ProgramResult result = Generate(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "FAILED\nThe SDK name " + c.shown +
                                " is not allowed: use a file name other than \".\" and \"..\", "
                                "without \"/\", \"\\\" or NUL characters\n\n");
    }
  }
  EXPECT_EQ(service.RequestCount(), 0u);
  // The "specs" directory made above must still be the only entry, so no refused run left an
  // archive or a directory here.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

TEST_F(GenerateTest, PlatformFlagsAreTestedIosAndroidSwift) {
  struct Case {
    std::vector<std::string> flags;
    // The order on the command line does not matter: "--android --ios" gives ios_swift although
    // Android was typed first, and "--swift --android" gives android. Swift is used only when
    // neither of the others is present.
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
    // Requests add up over the loop, but each case posts to a different platform path, so one
    // request per path is still the right count.
    EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/generator/" + c.platform).size(), 1u);
  }
}

TEST_F(GenerateTest, RemoteUrlIsSubmittedAndTheArchiveSavedUnderTheDefaultName) {
  ScriptJob("/sdkgen/api/generator/android");
  // The query has to be left out of the derived name, giving "petstore", yet stay in the submitted
  // URL, because the service may need it to fetch the document.
  const std::string url = "https://specs.example.com/v1/petstore.json?x=1";
  const ProgramResult result = Generate({url, "--android"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      "The 'petstore' SDK has been successfully generated and placed into petstore.zip\nOK\n");
  EXPECT_EQ(ReadFile(work / "petstore.zip"), archive);
  const auto submissions = service.RequestsTo("POST", "/sdkgen/api/generator/android");
  ASSERT_EQ(submissions.size(), 1u);
  // The whole body is compared as text, so the order of the keys and the empty options object are
  // fixed too.
  EXPECT_EQ(submissions[0].body,
            R"({"name":"petstore","options":{},"swaggerUrl":")" + std::string(url) + R"("})");
  // The header is the stored token with its first character replaced by a capital "B" and the rest
  // unchanged. The poll below must carry the same header as the submission.
  EXPECT_EQ(submissions[0].Header("Authorization"), "B" + token.substr(1));
  const auto polls = service.RequestsTo("GET", kJob);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].Header("Authorization"), "B" + token.substr(1));
}

// For an upload the SDK name travels in the query and the document is the only form part. The name
// loses directory and extension, so "./specs/pets.yaml" becomes "pets", while the part keeps the
// path as typed.
TEST_F(GenerateTest, FileIsUploadedAndTheArchiveGoesIntoTheOutputDirectory) {
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  // The output directory is made beforehand because a run does not create a missing one.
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
  // Positional arguments are the location, then the SDK name; a third one is accepted and has no
  // effect. The given name replaces "petstore" in both the query and the archive name.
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
  // A second server plays the user's machine, which keeps the fetch of the document out of the
  // requests recorded by the generator service.
  FakeService local;
  local.Answer("GET", "/openapi.yaml", 200, "openapi: 3.0.0\ninfo: {}\n", "text/plain");
  ScriptJob("/sdkgen/api/generator/openapi/android");
  const ProgramResult result = Generate({local.Url("/openapi.yaml"), "--android"});
  EXPECT_EQ(result.status, 0) << result.out;
  const auto raw = service.RequestsTo("POST", "/sdkgen/api/generator/openapi/android");
  ASSERT_EQ(raw.size(), 1u);
  // The local server called the document text/plain, so this type is set by the program and not
  // passed on from the answer. The body must arrive byte for byte.
  EXPECT_EQ(raw[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(raw[0].body, "openapi: 3.0.0\ninfo: {}\n");
}

TEST_F(GenerateTest, SplitDocumentsAreSentAsOneBundleOnBothLocalRoutes) {
  WriteFile(work / "openapi.yaml", kSplitRoot);
  // The root document refers to this file by a relative path, which is resolved against the
  // directory of the root. The upload must still have a single part, with the schema merged into
  // it.
  WriteFile(work / "schemas" / "pet.yaml", kPetSchema);
  ScriptJob("/sdkgen/api/generator/upload/android");
  EXPECT_EQ(Generate({"./openapi.yaml", "--android"}).status, 0);
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/generator/upload/android");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].filename, "./openapi.yaml");
  EXPECT_EQ(uploads[0].parts[0].content, kSplitBundle);

  // The same pair is now served over HTTP under "/v1", so the relative reference has to resolve
  // against the URL of the root document, to "/v1/schemas/pet.yaml". Both routes must give the
  // identical bundle.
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
  // Only the root is written. The file it refers to is left out on purpose, and the error names
  // both the reference and the document that contains it.
  WriteFile(work / "openapi.yaml", kSplitRoot);
  const ProgramResult result = Generate({"./openapi.yaml", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe reference 'schemas/pet.yaml' in './openapi.yaml' cannot be bundled: "
            "no such file or directory\n\n");
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, FileThatIsNotRegularIsRefusedWithoutBeingOpened) {
  // Opening a FIFO for reading normally blocks until something opens it for writing. A run that
  // opened it before checking its type would hang here instead of failing.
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
  // Only the start is compared, so the reason given for the failed connection may differ between
  // systems.
  EXPECT_TRUE(
      result.out.starts_with("FAILED\nUnable to retrieve the Swagger definition from URL "
                             "'http://127.0.0.1:1/openapi.json':\n"))
      << result.out;
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(GenerateTest, ApplicationNameIsLookedUpInTheCurrentSpace) {
  // The helper scripts an application named "orders" whose document is served from host(), so the
  // lookup and the check of the document can both succeed.
  const testing::ServedApplication orders(service, program.env());
  const std::string& host = orders.host();
  ScriptJob("/sdkgen/api/generator/server_swift");
  const ProgramResult result = Generate({"orders", "--swift"});
  EXPECT_EQ(result.status, 0) << result.out;
  const auto submissions = service.RequestsTo("POST", "/sdkgen/api/generator/server_swift");
  ASSERT_EQ(submissions.size(), 1u);
  // What is submitted is the address of the application's document, not the name typed. The name
  // is used for the SDK and so for "orders.zip".
  EXPECT_EQ(submissions[0].body, R"({"name":"orders","options":{},"swaggerUrl":"https://)" + host +
                                     R"(/swagger.json"})");
  EXPECT_TRUE(fs::exists(work / "orders.zip"));
}

// A document name that is neither a file nor an app stops the run before
// anything is submitted; an app of exactly that name is used.
TEST_F(GenerateTest, DocumentNameThatIsNoFileIsLookedUpAsAnAppOnly) {
  // All three names end in a document extension, with and without a directory, and none exists in
  // the work directory. The explicit "pets" keeps the SDK name out of the question.
  for (const char* name : {"missing.json", "specs/missing.yaml", "pets.yml"}) {
    service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                   R"({"total_results": 0, "resources": []})");
    const ProgramResult result = Generate({name, "pets", "--android"});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, std::string("FAILED\nThere is no file named '") + name +
                              "', and no app of that name in this space\n\n");
  }
  // This has to run before the second half of the test, whose lookup and submission go to other
  // paths on the same service.
  for (const RecordedRequest& request : service.Requests()) {
    EXPECT_EQ(request.path, "/v2/spaces/space-1/apps");
  }

  // An application's document is fetched over https, so the server needs a certificate, and
  // SSL_CERT_FILE has to name the authority that signed it or the fetch would fail.
  const TempDir tls;
  const TestCertificates certificates = MakeTestCertificates(tls.path());
  FakeService documents(certificates.cert_path, certificates.key_path);
  documents.Answer("GET", "/swagger.json", 200, R"({"openapi": "3.0.0"})");
  program.env().Set("SSL_CERT_FILE", certificates.ca_path);
  const std::string host = documents.Url().substr(std::string("https://").size());
  // This replaces the empty list answered above, so the lookup now finds an application called
  // exactly "orders.json".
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
  // The extension is dropped from the SDK name even though "orders.json" turned out to be an
  // application.
  EXPECT_EQ(submissions[0].body, R"({"name":"orders","options":{},"swaggerUrl":"https://)" + host +
                                     R"(/swagger.json"})");
}

// No submission carries anything but a document: an app without one, or
// whose document does not answer, is reported here.
TEST_F(GenerateTest, ApplicationWithoutAUsableDocumentIsNotSubmitted) {
  // Both applications are in one list, so each run must pick its guid by name: "worker" leads to
  // g1 and "orders" to g2.
  service.Answer("GET", "/v2/spaces/space-1/apps", 200,
                 R"({"total_results": 2, "resources": [)"
                 R"({"metadata": {"guid": "g1"}, "entity": {"name": "worker"}},)"
                 R"({"metadata": {"guid": "g2"}, "entity": {"name": "orders"}}]})");
  // The application has a route but no OPENAPI_SPEC, so no address can be formed and the run stops
  // without fetching a document.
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
  // Lookups in the Cloud Foundry API are expected from both runs. A submission would show up as a
  // path outside "/v2/".
  for (const RecordedRequest& request : service.Requests()) {
    EXPECT_TRUE(request.path.starts_with("/v2/")) << request.path;
  }
}

TEST_F(GenerateTest, LocalDocumentAnsweringAnErrorIsNotSubmitted) {
  // Nothing is scripted on this server, so it answers 404. The connection succeeds, which makes
  // this a different failure from an unreachable host.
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
  // Read and execute without write: the directory can be listed and entered, but no file can be
  // created in it.
  fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string directory;
    std::string error;
  };
  // One directory does not exist, one is a regular file and one is the system's own. The text
  // expected for "/proc" stops after the colon, because the reason differs between systems and the
  // comparison looks only at the beginning.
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
  // A failed run must not have created the missing directory as a side effect.
  EXPECT_FALSE(fs::exists(work / "sdk"));
  // The probe leaves nothing behind.
  ScriptJob("/sdkgen/api/generator/upload/android");
  // The same directory works once it exists. The single entry counted afterwards is pets.zip, so
  // whatever tested the directory beforehand is gone.
  fs::create_directories(work / "sdk");
  EXPECT_EQ(Generate({"./pets.yaml", "--android", "--output", "sdk"}).status, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "sdk"), fs::directory_iterator()), 1);
}

TEST_F(GenerateTest, UnknownApplicationFails) {
  // A name without a document extension gets the plain "does not exist" message, unlike
  // "pets.yml", where the message also says that no such file was found.
  service.Answer("GET", "/v2/spaces/space-1/apps", 200, R"({"total_results": 0, "resources": []})");
  const ProgramResult result = Generate({"orders", "--android"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "FAILED\norders does not exist in this space\n\n");
}

TEST_F(GenerateTest, FailuresOfTheJobArePrinted) {
  // The cases fail at successive stages: the submission is refused, the job itself reports
  // failure, and the job finishes but its archive cannot be downloaded. The first needs no GET
  // answer because the job is never polled.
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
      // Answers stay in place between cases, so each case overwrites the ones it depends on before
      // its run.
      service.Answer(method, method == "POST" ? "/sdkgen/api/generator/android" : kJob, answer);
    }
    const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "FAILED\n" + c.error + "\n\n");
  }
  // No archive may be left after any of the three, including the one that got as far as the
  // download.
  EXPECT_FALSE(fs::exists(work / "pets.zip"));
}

// On a terminal a failure of the service's job stops the spinner and blanks
// its line before FAILED; one found before the spinner starts leaves nothing
// drawn, and an app that cannot be looked up leaves the spinner drawing.
TEST_F(GenerateTest, FailuresStopTheSpinnerOnlyWhereTheJobFailed) {
  // The first carriage return goes to the start of the line, the spaces overwrite what was drawn,
  // and the second return puts the cursor back for the FAILED text.
  const std::string blanked = "\r" + std::string(47, ' ') + "\r";
  struct Case {
    std::vector<std::string> args;
    // Called just before the case's own run and not while the table is built, since two cases
    // script the same path with different answers.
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
  // With colour off, "FAILED" can be compared as plain text.
  program.env().Set("CIRROVA_COLOR", "false");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    c.script();
    Pipe pipe;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "generate");
    // The spinner draws into the pipe, apart from the program's normal output, so the two can be
    // checked separately. This call bypasses the Generate helper, which is why the command name is
    // inserted above.
    const ProgramResult result = program.RunWithSpinner(args, pipe.write_fd());
    // The write end has to be closed before reading. While it is open the pipe never reports its
    // end, and the loop below would wait for ever after the last frame.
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
    // Checked in both directions: the blanked line must be there when the job failed, and must be
    // missing when the arguments were wrong or the app was not found.
    EXPECT_EQ(drawn.find(blanked) != std::string::npos, c.stopped) << drawn;
  }
}

}  // namespace
}  // namespace oxtel::testing
