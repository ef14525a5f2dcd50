#include "plugin/archive/stream_hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace oxtel::plugin::archive {
namespace {

using host::crypto::Sha256;

std::string digestOf(const std::string& data) {
  auto hash = Sha256::Start();
  EXPECT_TRUE(hash) << hash.error().message;
  hash->Update(data);
  return Sha256::Hex(hash->Finish());
}

// Files that end inside, exactly at and just past the ends of the 256 KiB
// buffers, many tiny ones and empty ones among them, fed in pieces of odd
// sizes: each digest is the file's own, however the files share buffers.
TEST(StreamHasherTest, EachFileGetsItsOwnDigestAcrossTheBuffers) {
  constexpr std::size_t kBuffer = 256 * 1024;
  std::vector<std::size_t> sizes = {0, 1, kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 5, 0};
  for (std::size_t i = 0; i < 3000; ++i) sizes.push_back(i % 97);
  sizes.push_back(kBuffer * 2);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string data(sizes[i], '\0');
    for (std::size_t at = 0; at < data.size(); ++at) data[at] = static_cast<char>(at * 31 + i);
    files.push_back(std::move(data));
  }

  std::vector<Sha256::Digest> digests(files.size());
  {
    auto hash = Sha256::Start();
    ASSERT_TRUE(hash) << hash.error().message;
    StreamHasher hasher(std::move(*hash));
    std::size_t piece = 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (std::size_t at = 0; at < files[i].size();) {
        const std::span<char> space = hasher.Space();
        ASSERT_FALSE(space.empty());
        piece = piece * 7 % 65521 + 1;
        const std::size_t size = std::min({piece, space.size(), files[i].size() - at});
        std::memcpy(space.data(), files[i].data() + at, size);
        hasher.Filled(size);
        at += size;
      }
      hasher.EndFile(&digests[i]);
    }
    hasher.Drain();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(Sha256::Hex(digests[i]), digestOf(files[i])) << "file " << i;
  }
}

// A hasher that ends before Drain (a failed extraction) stops its thread.
TEST(StreamHasherTest, EndsWithoutDrain) {
  auto hash = Sha256::Start();
  ASSERT_TRUE(hash) << hash.error().message;
  Sha256::Digest digest{};
  StreamHasher hasher(std::move(*hash));
  for (int i = 0; i < 5; ++i) {
    const std::span<char> space = hasher.Space();
    std::memset(space.data(), 'x', space.size());
    hasher.Filled(space.size());
  }
  hasher.EndFile(&digest);
}

}  // namespace
}  // namespace oxtel::plugin::archive
