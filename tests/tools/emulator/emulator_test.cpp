// The local emulator, driven over loopback like the plugin drives the remote
// services: validation verdicts, a whole generation job down to the archive,
// the paged Cloud Foundry records, token renewal and the request log.
#include "emulator/emulator.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace oxtel::emulator {
namespace {

using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

// The client sends this with every request unless a test replaces its default headers. Part of its
// text is searched for in the request log, so the two have to change together.
constexpr char kBearer[] = "Bearer emulator-test-token-7d41";

// POST /pets has no operationId on purpose: the validation warning and the generated function name
// postPets both rest on that. The two tags, pets and store, lead to two generated API files.
constexpr char kPetsYaml[] = R"(openapi: 3.0.0
info: {title: Pets, version: 1.0.0}
paths:
  /pets:
    get: {tags: [pets], operationId: listPets, responses: {'200': {description: ok}}}
    post: {tags: [pets], responses: {'201': {description: made}}}
  /orders:
    get: {tags: [store], operationId: listOrders, responses: {'200': {description: ok}}}
)";

// Three applications at two per page make the listing span two pages. Only "pets" has a document
// and only "billing" brings its own uris, so the tests can tell an address supplied by the
// emulator from one given in the fixture. The second space is empty, which differs from one that
// does not exist.
constexpr char kFixture[] = R"({
  "user": {"guid": "user-1", "name": "ada@example.com"},
  "organization": {"guid": "org-1", "name": "acme"},
  "results_per_page": 2,
  "spaces": [
    {"guid": "space-dev", "name": "dev", "apps": [
      {"guid": "app-1", "name": "pets", "state": "STARTED", "buildpack": "java_buildpack",
       "environment": {"OPENAPI_SPEC": "/openapi.yaml"}, "document": "pets.yaml"},
      {"guid": "app-2", "name": "orders", "state": "STOPPED", "environment": {}},
      {"guid": "app-3", "name": "billing", "state": "STARTED",
       "uris": ["billing.example.com"], "environment": {"OPENAPI_SPEC": "/api.json"}}
    ]},
    {"guid": "space-qa", "name": "qa", "apps": []}
  ]
})";

class EmulatorTest : public ::testing::Test {
 protected:
  // Both files are written before the emulator is created, because the fixture refers to pets.yaml
  // by its bare name. Each test gets a fresh directory, emulator and log, so jobs and log lines do
  // not carry over.
  void SetUp() override {
    WriteFile(dir_.path() / "pets.yaml", kPetsYaml);
    WriteFile(dir_.path() / "cf.json", kFixture);
    Options options;
    options.fixture = dir_.path() / "cf.json";
    options.log = &log_;
    emulator_ = std::make_unique<Emulator>(options);
    emulator_->Start();
    client_ = std::make_unique<httplib::Client>(emulator_->Url());
    client_->set_default_headers({{"Authorization", kBearer}});
  }

  // Fetches `target` and returns its body as JSON. The checks are EXPECTs because gtest's ASSERT
  // macros cannot be used in a function that returns a value. Without a response the result is a
  // JSON null, and a body that is not JSON gives a discarded value instead of an exception.
  Json get(const std::string& target, int expected_status = 200) {
    auto result = client_->Get(target);
    EXPECT_TRUE(result) << target;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, expected_status) << target << "\n" << result->body;
    return Json::parse(result->body, nullptr, false);
  }

  // Returns the result unchecked, so callers must test it before they dereference it; it is empty
  // when no response arrived.
  httplib::Result postRaw(const std::string& target, const std::string& body,
                          const std::string& content_type = "text/x-yaml; charset=utf-8") {
    return client_->Post(target, body, content_type);
  }

  // Members are destroyed in reverse order, so the client goes first, then the emulator, and only
  // then the log stream it writes to and the directory with its fixture.
  TempDir dir_;
  std::ostringstream log_;
  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<httplib::Client> client_;
};

// Entry names of a zip archive held in memory, with their Unix mode bits.
std::map<std::string, std::pair<unsigned, std::string>> readArchive(const std::string& bytes) {
  std::map<std::string, std::pair<unsigned, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to take over the buffer, so `bytes` must outlive the archive opened on
  // it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open takes ownership of the source; after a failed one it still belongs to this
    // function and has to be freed here.
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not a zip archive";
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string content(stat.size, '\0');
    if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
      zip_fread(file, content.data(), stat.size);
      zip_fclose(file);
    }
    // For entries made on Unix the upper 16 bits hold the file mode, and the mask removes the file
    // type: 0100644 becomes 0644, and a directory's 040755 becomes 0755.
    entries[zip_get_name(archive, index, 0)] = {(attributes >> 16) & 07777, content};
  }
  // Closes the archive without writing anything back and releases the source with it.
  zip_discard(archive);
  return entries;
}

TEST_F(EmulatorTest, ValidationGivesAVerdictWithTheStructuralProblems) {
  struct Case {
    const char* document;
    const char* status;
    std::vector<std::pair<std::string, std::string>> errors;  // path, keyword
  };
  // The errors are compared as a list, so their order counts as well. In a path, "~1" is the JSON
  // Pointer escape for a slash, so "/paths/~1a" means the key "/a" under "paths". A document whose
  // root is not an object is reported at "/".
  const std::vector<Case> cases = {
      {kPetsYaml, "PASS", {}},
      {R"({"swagger": "2.0", "info": {}, "paths": {}})", "PASS", {}},
      {R"({"info": {}})", "FAIL", {{"/openapi", "required"}, {"/paths", "required"}}},
      {"openapi: 3.0.0\npaths: {}\n", "FAIL", {{"/info", "required"}}},
      {R"({"openapi": "3.0.0", "info": {}, "paths": {"/a": {"get": {"responses": {"200":
          {"$ref": "#/components/responses/Gone"}}}}}})",
       "FAIL",
       {{"/paths/~1a/get/responses/200/$ref", "$ref"}}},
      {"- just\n- a list\n", "FAIL", {{"/", "type"}}},
  };
  for (const auto& c : cases) {
    auto result = postRaw("/sdkgen/api/validate/raw", c.document);
    ASSERT_TRUE(result);
    // A document that fails validation still gets status 200; the outcome is in the body. Only
    // text that cannot be parsed gets a 400, as checked further down.
    ASSERT_EQ(result->status, 200) << c.document;
    const Json verdict = Json::parse(result->body);
    EXPECT_EQ(verdict["status"], c.status) << c.document;
    std::vector<std::pair<std::string, std::string>> errors;
    for (const auto& e : verdict["details"]["errors"]) errors.push_back({e["path"], e["keyword"]});
    EXPECT_EQ(errors, c.errors) << c.document;
  }

  // The operation without an operationId is pointed out, without failing.
  auto warned = postRaw("/sdkgen/api/validate/raw", kPetsYaml);
  ASSERT_TRUE(warned);
  EXPECT_NE(warned->body.find("POST /pets has no operationId"), std::string::npos);

  // Text that is no document at all is refused as unreadable.
  auto unreadable = postRaw("/sdkgen/api/validate/raw", "key: [unclosed\n");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->status, 400);
  const Json parse_error = Json::parse(unreadable->body);
  EXPECT_FALSE(parse_error["message"].get<std::string>().empty());
  ASSERT_EQ(parse_error["errors"].size(), 1u);
  EXPECT_NE(parse_error["errors"][0]["message"].get<std::string>().find("line 2"),
            std::string::npos);
}

TEST_F(EmulatorTest, ValidationTakesUploadsAndTheAppsOwnDocumentUrls) {
  httplib::MultipartFormDataItems form = {
      {"file", kPetsYaml, "./pets.yaml", "application/octet-stream"}};
  auto upload = client_->Post("/sdkgen/api/validate/upload", form);
  ASSERT_TRUE(upload);
  EXPECT_EQ(Json::parse(upload->body)["status"], "PASS");

  const std::string url = emulator_->Url() + "/apps/pets/openapi.yaml";
  // The document's address travels as a query value, so its reserved characters have to be
  // encoded.
  auto by_url =
      client_->Post("/sdkgen/api/validate?url=" + httplib::detail::encode_query_param(url), "",
                    "application/json");
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->status, 200);
  EXPECT_EQ(Json::parse(by_url->body)["status"], "PASS");

  // The document is served where the app's URI and OPENAPI_SPEC point.
  auto served = client_->Get("/apps/pets/openapi.yaml");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, kPetsYaml);
  auto elsewhere = client_->Get("/apps/pets/other.yaml");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);

  // The application "orders" has no document in the fixture. A document the emulator cannot fetch
  // is answered with 503, unlike the 404 for asking for an unknown path directly.
  auto unreachable = client_->Post(
      "/sdkgen/api/validate?url=" +
          httplib::detail::encode_query_param(emulator_->Url() + "/apps/orders/x.json"),
      "", "application/json");
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->status, 503);

  // Clearing the default headers makes the following requests anonymous, so this comes after all
  // the checks that need the token.
  client_->set_default_headers({});
  auto anonymous = postRaw("/sdkgen/api/validate/raw", kPetsYaml);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(EmulatorTest, AJobRunsToFinishedAndItsArchiveHoldsTheSkeleton) {
  auto submitted = postRaw("/sdkgen/api/generator/petstore/android", kPetsYaml);
  ASSERT_TRUE(submitted);
  ASSERT_EQ(submitted->status, 201) << submitted->body;
  const Json job = Json::parse(submitted->body)["job"];
  const std::string id = job["id"];
  const std::string url = job["url"];
  // The job holds an absolute URL, while the client is bound to the host already, so the
  // emulator's base is cut off and the path remains.
  ASSERT_TRUE(url.starts_with(emulator_->Url() + "/")) << url;
  const std::string download = url.substr(emulator_->Url().size());

  get(download, 409);  // not finished yet
  // Three polls are expected to see three successive states, with no waiting in between. The
  // refused download before them must not count as a poll, or the first state would already be
  // RUNNING.
  std::vector<std::string> states;
  for (int poll = 0; poll < 3; ++poll) {
    states.push_back(get("/sdkgen/api/generator/" + id + "/status")["status"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"NOT_STARTED", "RUNNING", "FINISHED"}));

  auto archive = client_->Get(download);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->status, 200);
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/zip");
  const auto entries = readArchive(archive->body);
  ASSERT_TRUE(entries.contains("petstore/README.md"));
  EXPECT_EQ(entries.at("petstore/openapi.yaml").second, kPetsYaml);
  // Folders are entries of their own whose names end in a slash. They need the execute bits to be
  // entered after unpacking, whereas the source file below must not have them.
  EXPECT_EQ(entries.at("petstore/").first, 0755u);
  const auto& pets = entries.at("petstore/src/main/kotlin/petstore/PetsApi.kt");
  EXPECT_EQ(pets.first, 0644u);
  EXPECT_NE(pets.second.find("interface PetsApi"), std::string::npos);
  EXPECT_NE(pets.second.find("fun listPets()"), std::string::npos);
  // The operation without an operationId gets a name formed from its method and path: POST /pets
  // becomes postPets.
  EXPECT_NE(pets.second.find("fun postPets()"), std::string::npos);
  EXPECT_NE(entries.at("petstore/src/main/kotlin/petstore/StoreApi.kt").second.find("listOrders"),
            std::string::npos);
  // Every entry lies under one folder named after the job, so unpacking puts nothing beside it.
  for (const auto& [name, entry] : entries) EXPECT_TRUE(name.starts_with("petstore/")) << name;

  EXPECT_EQ(get("/sdkgen/api/generator/no-such-job/status", 404)["message"], "No such job.");
}

TEST_F(EmulatorTest, SubmissionsByUploadAndUrlMakeSwiftAndRefuseBadInput) {
  httplib::MultipartFormDataItems form = {
      {"file", kPetsYaml, "pets.yaml", "application/octet-stream"}};
  // On this route the name is a query parameter, not a path segment as for raw text, and it
  // becomes the archive's top folder.
  auto upload = client_->Post("/sdkgen/api/generator/upload/ios_swift?name=Pets", form);
  ASSERT_TRUE(upload);
  ASSERT_EQ(upload->status, 201) << upload->body;
  const std::string id = Json::parse(upload->body)["job"]["id"];
  // The replies are not needed here; the three polls take the job to FINISHED so that the download
  // is ready.
  for (int poll = 0; poll < 3; ++poll) get("/sdkgen/api/generator/" + id + "/status");
  auto archive = client_->Get("/sdkgen/api/generator/" + id + "/download");
  ASSERT_TRUE(archive);
  const auto entries = readArchive(archive->body);
  ASSERT_TRUE(entries.contains("Pets/Sources/Pets/PetsAPI.swift"));
  EXPECT_NE(entries.at("Pets/Sources/Pets/PetsAPI.swift").second.find("func listPets()"),
            std::string::npos);

  // Json::object() gives an empty object, where bare braces would give a null.
  const Json descriptor = {{"name", "server"},
                           {"options", Json::object()},
                           {"swaggerUrl", emulator_->Url() + "/apps/pets/openapi.yaml"}};
  auto by_url =
      client_->Post("/sdkgen/api/generator/server_swift", descriptor.dump(), "application/json");
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->status, 201) << by_url->body;

  // The same document only fails the verdict on the validation route, but here it stops the job
  // from being created. The place of the problem is named "field" here and "path" there.
  auto invalid = postRaw("/sdkgen/api/generator/bad/android", "openapi: 3.0.0\npaths: {}\n");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 400);
  const Json refused = Json::parse(invalid->body);
  ASSERT_EQ(refused["errors"].size(), 1u);
  EXPECT_EQ(refused["errors"][0]["field"], "/info");

  // The document is a valid one, so the 400 can only come from the unknown platform in the path.
  auto platform = postRaw("/sdkgen/api/generator/pets/windows_phone", kPetsYaml);
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->status, 400);
}

TEST_F(EmulatorTest, AppsAreListedPageByPageWithTheirEnvironment) {
  const Json first = get("/v2/spaces/space-dev/apps");
  // The total counts all three applications, not the two on this page; three at two per page round
  // up to two pages.
  EXPECT_EQ(first["total_results"], 3);
  EXPECT_EQ(first["total_pages"], 2);
  EXPECT_TRUE(first["prev_url"].is_null());
  ASSERT_EQ(first["resources"].size(), 2u);
  EXPECT_EQ(first["resources"][0]["entity"]["name"], "pets");
  EXPECT_EQ(first["resources"][0]["metadata"]["guid"], "app-1");
  EXPECT_EQ(first["resources"][1]["entity"]["state"], "STOPPED");

  // next_url is a path with its query and no host, so it can go straight back into the client. The
  // last page marks the end with a null.
  const std::string next = first["next_url"];
  ASSERT_TRUE(next.starts_with("/v2/spaces/space-dev/apps?")) << next;
  const Json second = get(next);
  ASSERT_EQ(second["resources"].size(), 1u);
  EXPECT_EQ(second["resources"][0]["entity"]["name"], "billing");
  EXPECT_TRUE(second["next_url"].is_null());
  EXPECT_FALSE(second["prev_url"].is_null());

  // An empty space is a normal answer with a total of 0, while an unknown one is a 404 with an
  // error code. Pages count from 1, so page 0 is refused.
  EXPECT_EQ(get("/v2/spaces/space-qa/apps")["total_results"], 0);
  EXPECT_EQ(get("/v2/spaces/space-none/apps", 404)["error_code"], "CF-SpaceNotFound");
  get("/v2/spaces/space-dev/apps?page=0", 400);

  const Json env = get("/v2/apps/app-1/env");
  EXPECT_EQ(env["environment_json"]["OPENAPI_SPEC"], "/openapi.yaml");
  const Json uris = env["application_env_json"]["VCAP_APPLICATION"]["application_uris"];
  ASSERT_EQ(uris.size(), 1u);
  // "pets" has no uris in the fixture, so its route is the emulator's own host and port followed
  // by /apps/pets, without a scheme. "billing" keeps the address that the fixture gives it.
  EXPECT_EQ(uris[0], "127.0.0.1:" + std::to_string(emulator_->Port()) + "/apps/pets");
  EXPECT_EQ(get("/v2/apps/app-3/env")["application_env_json"]["VCAP_APPLICATION"]["uris"][0],
            "billing.example.com");
  EXPECT_EQ(get("/v2/apps/app-9/env", 404)["error_code"], "CF-AppNotFound");

  // Only the fixture's own user may list the spaces; another user id gets a 403 even with a valid
  // token.
  const Json spaces = get("/v2/users/user-1/spaces");
  ASSERT_EQ(spaces["resources"].size(), 2u);
  EXPECT_EQ(spaces["resources"][1]["entity"]["name"], "qa");
  EXPECT_EQ(spaces["resources"][1]["metadata"]["guid"], "space-qa");
  EXPECT_EQ(spaces["resources"][1]["entity"]["organization_guid"], "org-1");
  get("/v2/users/user-2/spaces", 403);

  client_->set_default_headers({});
  EXPECT_EQ(get("/v2/spaces/space-dev/apps", 401)["error_code"], "CF-InvalidAuthToken");
}

TEST_F(EmulatorTest, TheTokenEndpointRenewsTokensAndTheLogHidesCredentials) {
  // The token endpoint is called with Basic credentials, so the bearer header is replaced here and
  // put back before the listing request.
  client_->set_default_headers({{"Authorization", "Basic Y2Y6"}});
  const httplib::Params form = {
      {"refresh_token", "refresh-secret-93c2"}, {"grant_type", "refresh_token"}, {"scope", ""}};
  auto renewed = client_->Post("/oauth/token", form);
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200);
  const Json tokens = Json::parse(renewed->body);
  EXPECT_EQ(tokens["token_type"], "bearer");
  EXPECT_FALSE(tokens["access_token"].get<std::string>().empty());
  // A renewal hands out a new refresh token as well, so a client has to store both values.
  EXPECT_NE(tokens["refresh_token"], "refresh-secret-93c2");

  // Leaving out the refresh token is answered with 401 and an OAuth-style "error" field, not with
  // the "error_code" of the listing routes.
  auto refused = client_->Post("/oauth/token", httplib::Params{{"grant_type", "refresh_token"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(Json::parse(refused->body)["error"], "invalid-token");

  client_->set_default_headers({{"Authorization", kBearer}});
  get("/v2/spaces/space-dev/apps");
  // The emulator writes to log_ while it runs, so it is stopped before the stream is read.
  emulator_->Stop();
  const std::string log = log_.str();
  // The log keeps the scheme, which shows how a request was authorized, and puts three asterisks
  // in place of the credentials.
  EXPECT_NE(log.find("GET /v2/spaces/space-dev/apps -> 200 (Authorization: Bearer ***)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("POST /oauth/token -> 200 (Authorization: Basic ***)"), std::string::npos);
  // Fragments are searched for, so a partly masked token would be found too. The refresh token was
  // sent in a form body, so this covers more than the header.
  EXPECT_EQ(log.find("emulator-test-token"), std::string::npos);
  EXPECT_EQ(log.find("refresh-secret"), std::string::npos);
  EXPECT_EQ(log.find("Y2Y6"), std::string::npos);
}

// The data the demo runs on: the bundled fixture loads, and the example
// documents get the verdicts the demo shows.
TEST(EmulatorExamplesTest, TheBundledFixtureAndDocumentsGiveTheDemoItsVerdicts) {
  // The variable must point at the source tree; when it is unset the test fails at once and is not
  // skipped.
  const char* source = std::getenv("OXTEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path examples = std::filesystem::path(source) / "examples";
  Options options;
  options.fixture = examples / "cloud_foundry.json";
  Emulator emulator(options);
  emulator.Start();
  httplib::Client client(emulator.Url());
  client.set_default_headers({{"Authorization", kBearer}});
  const std::map<std::string, std::string> expected = {
      {"pets", "PASS"}, {"catalog", "PASS"}, {"orders", "FAIL"}};
  // The space id has to be one from the bundled fixture. Ten results are requested because the
  // loop below reads this page only and does not follow next_url.
  const Json apps = Json::parse(
      client.Get("/v2/spaces/a3c1e5f7-2b4d-4e6f-8a0c-1e3f5a7c9e01/apps?results-per-page=10")->body);
  std::map<std::string, std::string> verdicts;
  for (const auto& app : apps["resources"]) {
    // Applications without a document address yield an empty string and are skipped, so they must
    // not appear in `expected`.
    const std::string spec = app["entity"]["environment_json"].value("OPENAPI_SPEC", "");
    if (spec.empty()) continue;
    const std::string name = app["entity"]["name"];
    // The name and the address are simply joined, so "pets" with "/openapi.yaml" would give
    // /apps/pets/openapi.yaml.
    const std::string url = emulator.Url() + "/apps/" + name + spec;
    auto verdict =
        client.Post("/sdkgen/api/validate?url=" + httplib::detail::encode_query_param(url), "",
                    "application/json");
    ASSERT_TRUE(verdict);
    verdicts[name] = Json::parse(verdict->body)["status"];
  }
  // Comparing whole maps also catches an application that is missing or was added. The FAIL for
  // "orders" is part of the expected outcome.
  EXPECT_EQ(verdicts, expected);
  for (const char* file : {"petstore.json", "petstore.yaml"}) {
    // These files go directly through the parsing and checking functions, without a server, and
    // must show no errors in either JSON or YAML form.
    const ParsedDocument document = ReadDocument(oxtel::testing::ReadFile(examples / file));
    ASSERT_TRUE(document.ok) << file;
    EXPECT_TRUE(CheckDocument(document.value).errors.empty()) << file;
  }
}

}  // namespace
}  // namespace oxtel::emulator
