/*
 * Checks the records exchanged with the SDK generation service in both directions. Decoding is
 * tried with keys in unusual case and with lists that are absent, empty or null, and encoding is
 * compared as exact compact text. Typed and per-record suites then put the records through the
 * shared hostile bodies.
 */
#include "plugin/models/sdk_generator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_json.h"
#include "util/json_decode.h"
#include "util/json_record.h"

namespace oxtel::plugin::models {
namespace {

TEST(SdkGeneratorModelsTest, KeysDifferingInCaseMatchWhenNoExactKeyIsPresent) {
  OpenAPIValidatorResponse response;
  // All levels are covered: "DETAILS" is the outer key, "Warnings" and "Message" lie inside it.
  ASSERT_TRUE(
      json::DecodeJson(R"({"Status":"PASS","DETAILS":{"Warnings":[{"Message":"w"}]}})", response));
  EXPECT_EQ(response.Status, "PASS");
  ASSERT_TRUE(response.Details.Warnings.has_value());
  EXPECT_EQ(response.Details.Warnings->at(0).Message, "w");
}

TEST(SdkGeneratorModelsTest, JobDescriptorEncodesItsThreeKeysInOrder) {
  const SdkGeneratorJobDescriptor job{
      .Name = "petstore", .Options = {}, .OpenAPIURL = "https://h.example/api?a=1&b=\"2\""};
  EXPECT_EQ(
      json::EncodeCompact(job),
      R"({"name":"petstore","options":{},"swaggerUrl":"https://h.example/api?a=1\u0026b=\"2\""})");
}

TEST(SdkGeneratorModelsTest, DetailsKeepAbsentAndEmptyListsApart) {
  Details absent;
  ASSERT_TRUE(json::DecodeJson(R"({"errors":[]})", absent));
  // An empty list was decoded and comes out as [], while the list that was never given comes out
  // as null.
  EXPECT_EQ(json::EncodeCompact(absent), R"({"errors":[],"warnings":null})");

  // Decoding into a filled record shows that null clears the earlier list instead of leaving it in
  // place.
  Details emptied{.Errors = std::vector<ValidateError>{{"/a", "k"}}, .Warnings = {}};
  ASSERT_TRUE(json::DecodeJson(R"({"errors":null})", emptied));
  EXPECT_FALSE(emptied.Errors.has_value());
}

// Every record of the service against hostile bodies, decoded the way the
// clients decode answers. The answers as a whole also meet the 50 MB texts.
template <class T>
class SdkGenHostileAnswerTest : public ::testing::Test {};
using Answers = ::testing::Types<SdkGenResponse, JobStatusResponse, OpenAPIValidatorResponse,
                                 SdkGenErrorResponse, SdkGenParseError>;
// Each type in the list gets its own instance of the test below.
TYPED_TEST_SUITE(SdkGenHostileAnswerTest, Answers);

TYPED_TEST(SdkGenHostileAnswerTest, GivesAClearErrorOrDecodesNeverCrashes) {
  testing::ExpectSurvivesHostileJson<TypeParam>();
}

TEST(SdkGenHostileAnswerPartsTest, GiveAClearErrorOrDecodeNeverCrash) {
  // The values only carry their types into the fold; their contents are never looked at.
  const auto parts = [](auto... records) {
    (testing::ExpectSurvivesHostileJson<decltype(records)>(false), ...);
  };
  parts(SdkGeneratorJobDescriptor{}, SdkGenJob{}, Error{}, Message{}, ValidateError{}, Warning{},
        Details{}, ParseError{});
}

}  // namespace
}  // namespace oxtel::plugin::models
