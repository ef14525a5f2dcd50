// Windows paths as typed, with either separator and a drive letter: the
// upload names the file exactly so, backslashes escaped.
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/i18n/i18n.h"
#include "support/fake_services.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::plugin::api {
namespace {

using testing::FakeService;
using testing::JsonAnswer;

// Path that both the prepared answers and the recorded requests are looked up by; an upload sent
// anywhere else would be absent from the list checked at the end.
constexpr std::string_view kUpload = "/sdkgen/api/validate/upload";
const std::string kToken = "Bearer test-token-1";

class OpenAPIValidatorWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    util::Environment env;
    env.Set("CIRROVA_COLOR", "false");
    host::terminal::InitColorSupport(env);
  }
  void TearDown() override { i18n::T.Set({}); }

  // Builds a new validator on each call, while the connections stay with transport_, which they
  // share.
  std::shared_ptr<OpenAPIValidator> validator() {
    return NewOpenAPIValidator(service_.Url(), transport_);
  }

  // Servers first: the transport keeps connections open and must go first.
  FakeService service_;
  std::shared_ptr<host::http::Transport> transport_ = host::http::NewCurlTransport({});
};

TEST_F(OpenAPIValidatorWindowsTest, FileFormUploadsThePathAsTypedWithItsBackslashesEscaped) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "specs" / "api v2.yaml", "openapi: 3.0.0\n");
  const std::string typed = dir.path().string();  // C:\...\oxtel-test-...
  // The cases below need a drive-letter path such as `C:\...`; a temporary directory on a network
  // share would stop the test here.
  ASSERT_EQ(typed.substr(1, 2), ":\\");
  // Doubles each backslash, so `C:\tmp` becomes `C:\\tmp`; forward slashes stay as they are, which
  // is what the mixed case below relies on.
  const std::string escaped = util::ReplaceAll(typed, "\\", "\\\\");
  const struct {
    std::string path;
    std::string filename;
  } cases[] = {
      {typed + "\\specs\\api v2.yaml", escaped + "\\\\specs\\\\api v2.yaml"},
      {typed + "/specs/api v2.yaml", escaped + "/specs/api v2.yaml"},
      {typed + "\\specs/./api v2.yaml", escaped + "\\\\specs/./api v2.yaml"},
  };
  for (const auto& c : cases) {
    service_.Answer("POST", kUpload, JsonAnswer(R"({"status":"PASS"})"));
    ASSERT_TRUE(validator()->ValidateOpenAPIDefinitonFromFile(c.path, kToken)) << c.path;
  }
  // Requests are matched to cases by position, so this relies on the uploads being sent one after
  // another in table order. The size is asserted first because the loop indexes `cases` with the
  // request's index.
  const auto requests = service_.RequestsTo("POST", kUpload);
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i].parts.size(), 1u);
    EXPECT_EQ(requests[i].parts[0].filename, cases[i].filename);
    EXPECT_EQ(requests[i].parts[0].content, "openapi: 3.0.0\n");
  }
}

}  // namespace
}  // namespace oxtel::plugin::api
