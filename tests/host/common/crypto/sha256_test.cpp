#include "host/common/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtel::host::crypto {
namespace {

std::string Digest(std::string_view data, std::size_t piece) {
  auto hash = Sha256::Start();
  EXPECT_TRUE(hash) << hash.error().message;
  for (std::size_t at = 0; at < data.size(); at += piece) hash->Update(data.substr(at, piece));
  return Sha256::Hex(hash->Finish());
}

// Fed whole and in uneven pieces, the published digests come out; the
// padding's edges (55, 56 and 64 bytes) included.
TEST(Sha256Test, KnownDigestsInAnyPieces) {
  const struct {
    std::string data;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1'000'000}, std::size_t{1}, std::size_t{63},
                                    std::size_t{65}, std::size_t{4099}}) {
      SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(Digest(c.data, piece), c.digest);
    }
  }
}

// A 1 MiB text in odd pieces, and Finish starting a new message on the same
// object: the second message is not the first one continued.
TEST(Sha256Test, FinishStartsANewMessage) {
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) text += "the quick brown fox jumps over the dog\n";
  text.resize(std::size_t{1} << 20);
  auto hash = Sha256::Start();
  ASSERT_TRUE(hash) << hash.error().message;
  for (std::size_t at = 0; at < text.size(); at += 7919) hash->Update(text.substr(at, 7919));
  EXPECT_EQ(Sha256::Hex(hash->Finish()),
            "682d3925f8021f71994f3cdf4af077e9f9b545125f43329834ce91b8e06a5977");
  hash->Update("abc");
  EXPECT_EQ(Sha256::Hex(hash->Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace oxtel::host::crypto
