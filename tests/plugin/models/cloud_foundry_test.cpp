/*
 * Checks how JSON answers of the Cloud Foundry API are decoded into records. Well-formed bodies
 * show how null, missing and unknown keys end up in the fields, and bodies with wrong types show
 * that decoding reports failure yet fills what it can. Two suites then run the record types
 * through a shared set of hostile bodies.
 */
#include "plugin/models/cloud_foundry.h"

#include <string>

#include <gtest/gtest.h>

#include "support/hostile_json.h"
#include "util/json_decode.h"
#include "util/json_record.h"

namespace oxtel::plugin::models {
namespace {

TEST(CloudFoundryModelsTest, SpaceQuotaGuidMayBeTextOrNull) {
  struct Case {
    const char* body;
    const char* quota;
  };
  // Null is accepted for a text field and leaves it empty, so callers cannot tell it from an empty
  // guid.
  for (const Case& c : {Case{R"({"name":"dev","space_quota_definition_guid":"q-1"})", "q-1"},
                        Case{R"({"name":"dev","space_quota_definition_guid":null})", ""}}) {
    SCOPED_TRACE(c.body);
    ResourceEntity entity;
    ASSERT_TRUE(json::DecodeJson(c.body, entity));
    EXPECT_EQ(entity.Name, "dev");
    EXPECT_EQ(entity.SpaceQuota, c.quota);
  }
}

TEST(CloudFoundryModelsTest, EnvironmentKeepsEveryValueAsGiven) {
  CFEnvResponse env;
  // The values differ in type on purpose: environment_json is an open map, while
  // application_env_json goes into typed records.
  ASSERT_TRUE(json::DecodeJson(R"({"environment_json":{"OPENAPI_SPEC":"/docs","N":42,"F":true,
      "O":{"a":[1,"b"]},"Z":null},"application_env_json":{"VCAP_APPLICATION":
      {"application_uris":["app.example.net"],"limits":{"mem":256}}}})",
                               env));
  ASSERT_TRUE(env.EnvironmentJSON.has_value());
  const AnyMap& vars = *env.EnvironmentJSON;
  EXPECT_EQ(vars.at("OPENAPI_SPEC"), "/docs");
  EXPECT_EQ(vars.at("N"), 42);
  EXPECT_EQ(vars.at("F"), true);
  EXPECT_EQ(vars.at("O").dump(), R"({"a":[1,"b"]})");
  // A key whose value is null stays in the map; it is not treated as absent.
  ASSERT_TRUE(vars.contains("Z"));
  EXPECT_TRUE(vars.at("Z").is_null());
  EXPECT_EQ(env.ApplicationEnv.VCAPApplication.ApplicationURIs.at(0), "app.example.net");
  EXPECT_EQ(env.ApplicationEnv.VCAPApplication.Limits.Mem, 256);

  CFEnvResponse without;
  ASSERT_TRUE(json::DecodeJson(R"({"system_env_json":{}})", without));
  // A missing environment_json leaves the optional unset, which differs from a map without
  // entries.
  EXPECT_FALSE(without.EnvironmentJSON.has_value());
}

TEST(CloudFoundryModelsTest, WrongTypeReportsAnErrorButFillsTheOtherFields) {
  AppsEntity app;
  const auto status = json::DecodeJson(
      R"({"name":"petstore","memory":"256","state":"STARTED","instances":2,"ports":[8080]})", app);
  // The status turns false because "memory" is text, but the keys after it are still decoded. A
  // caller that ignores the status would see Memory as 0.
  EXPECT_FALSE(status);
  EXPECT_EQ(app.Name, "petstore");
  EXPECT_EQ(app.State, "STARTED");
  EXPECT_EQ(app.Instances, 2);
  EXPECT_EQ(app.Memory, 0);
  EXPECT_EQ(app.Ports, std::vector<int>{8080});

  // A number beyond 32 bits is refused like a text.
  AppsEntity big;
  // 4294967296 is 2^32, one more than even an unsigned 32-bit number can hold.
  EXPECT_FALSE(json::DecodeJson(R"({"disk_quota":4294967296})", big));
  EXPECT_EQ(big.DiskQuota, 0);
}

TEST(CloudFoundryModelsTest, UnknownKeysOnlyGiveAnEmptyRecord) {
  CloudFoundryAppsAPIResponse apps;
  // Unknown keys are no error, so success alone does not prove that the body was an answer of the
  // expected kind.
  ASSERT_TRUE(json::DecodeJson(R"({"guid":"x","pages":3,"things":[1,2]})", apps));
  EXPECT_EQ(apps.TotalResults, 0);
  EXPECT_TRUE(apps.Resources.empty());
  EXPECT_TRUE(apps.NextURL.empty());
}

// Every record of the API against hostile bodies, decoded the way the client
// decodes answers. The answers as a whole also meet the 50 MB texts.
template <class T>
class HostileAnswerTest : public ::testing::Test {};
using Answers = ::testing::Types<CloudFoundryAppsAPIResponse, GetSpaceGUIDResponse, CFEnvResponse,
                                 CFEnvErrorResponse>;
// The test below is instantiated once for each type in the list; a new answer type has to be added
// there to be covered.
TYPED_TEST_SUITE(HostileAnswerTest, Answers);

TYPED_TEST(HostileAnswerTest, GivesAClearErrorOrDecodesNeverCrashes) {
  testing::ExpectSurvivesHostileJson<TypeParam>();
}

TEST(HostileAnswerPartsTest, GiveAClearErrorOrDecodeNeverCrash) {
  // The records are passed only for their types: decltype reads each one and the fold over the
  // comma runs the check for them in turn. The argument false sets these calls apart from those
  // for whole answers.
  const auto parts = [](auto... records) {
    (testing::ExpectSurvivesHostileJson<decltype(records)>(false), ...);
  };
  parts(ResourceMetaData{}, DockerCredsJSON{}, AppsEntity{}, CFAppsResource{}, ResourceEntity{},
        CFResource{}, StagingEnvJSON{}, RunningEnvJSON{}, Credentials{}, ServiceCredentials{},
        SystemEnv{}, Limits{}, VCAPAPP{}, AppEnv{});
}

}  // namespace
}  // namespace oxtel::plugin::models
