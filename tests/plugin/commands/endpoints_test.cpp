/*
 * Checks how an API address is turned into the addresses of the two services, and how the scheme
 * word of a token is capitalised for the generator service.
 */
#include "plugin/commands/endpoints.h"

#include <gtest/gtest.h>

#include <string>

#include "settings.h"

namespace oxtel::plugin::commands {
namespace {

TEST(EndpointTest, FirstApiIsReplacedByTheServiceLabels) {
  const std::string proxy = settings::kControlProxyLabel;
  const std::string sdkgen = settings::kSdkGenLabel;
  EXPECT_EQ(getCloudFoundryAPIEndpoint("https://api.ng.example.com"),
            "https://" + proxy + ".ng.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://api.ng.example.com"),
            "https://" + sdkgen + ".ng.example.com");
  // Only the first "api" is replaced; the second stays part of the domain.
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://api.api.example"),
            "https://" + sdkgen + ".api.example");
  // Without a lower-case "api" label the address comes back unchanged.
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://cloud.example.com"), "https://cloud.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://API.example.com"), "https://API.example.com");

  EXPECT_EQ(formatBearerTokenForSDKGen("bearer abc.def"), "Bearer abc.def");
  EXPECT_EQ(formatBearerTokenForSDKGen("Bearer abc.def"), "Bearer abc.def");
  // Only the leading scheme word changes, and a token without one gains none.
  EXPECT_EQ(formatBearerTokenForSDKGen("bearer bearer"), "Bearer bearer");
  EXPECT_EQ(formatBearerTokenForSDKGen("abc.def"), "abc.def");
}

}  // namespace
}  // namespace oxtel::plugin::commands
