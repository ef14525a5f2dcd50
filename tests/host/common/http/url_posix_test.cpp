// The pure address readers against the C library's own, which read what
// the resolver reads on POSIX systems.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/common/http/url.h"

namespace oxtel::host::http {
namespace {

// The resolver's own readers decide what a host reaches; the pure readers
// must agree with them on every spelling, accepted or refused.
std::optional<std::uint32_t> LibcIpv4(const std::string& text) {
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<std::array<std::uint8_t, 16>> LibcIpv6(const std::string& text) {
  std::array<std::uint8_t, 16> address{};
  if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

TEST(ParseIpv4Test, ReadsEveryFormInetAtonReads) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},
      {"127.1", 0x7f000001},
      {"127.0.1", 0x7f000001},
      {"2130706433", 0x7f000001},
      {"0x7f.1", 0x7f000001},
      {"0X7F.0.0.1", 0x7f000001},
      {"0177.0.0.1", 0x7f000001},
      {"017700000001", 0x7f000001},
      {"0x7f000001", 0x7f000001},
      {"0", 0},
      {"00", 0},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffff},
      {"4294967295", 0xffffffff},
      {"1.16777215", 0x01ffffff},
      {"1.2.65535", 0x0102ffff},
      {"4294967296", std::nullopt},
      {"1.16777216", std::nullopt},
      {"1.2.65536", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"256.1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {".127.0.0.1", std::nullopt},
      {"127..1", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"0x1g", std::nullopt},
      {"1a", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIpv4(c.text), c.address) << c.text;
    EXPECT_EQ(ParseIpv4(c.text), LibcIpv4(c.text)) << c.text;
  }
}

TEST(ParseIpv6Test, ReadsEverySpellingInetPtonReads) {
  const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(ParseIpv6("::1"), loopback);
  EXPECT_EQ(ParseIpv6("0:0:0:0:0:0:0:1"), loopback);
  EXPECT_EQ(ParseIpv6("::0.0.0.1"), loopback);
  const std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(ParseIpv6("::ffff:7f00:1"), mapped);
  EXPECT_EQ(ParseIpv6("::FFFF:127.0.0.1"), mapped);
  const char* const spellings[] = {
      "::", "0::1", "::0:1", "0000:0000::0001", "1::", "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::8", "fe80::1", "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4",
      "1::255.255.255.255",
      // refused
      "", ":", ":::", "1:::2", "::1::", "1::2::3", ":1::", "1:", ":1", "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "::1:2:3:4:5:6:7:8", "12345::", "g::", "::1.2.3",
      "::1.2.3.4.5", "::01.2.3.4", "::256.1.1.1", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.4:5", "[::1]",
      "::1%lo", " ::1", "::1 ", "1.2.3.4"};
  for (const std::string text : spellings) {
    EXPECT_EQ(ParseIpv6(text), LibcIpv6(text)) << text;
  }
}

}  // namespace
}  // namespace oxtel::host::http
