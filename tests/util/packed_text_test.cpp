/*
 * Packs texts that compress very differently and requires the same bytes back. One TextPacker
 * serves them all in turn, so nothing left over from one text may show in the next.
 */
#include "util/packed_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace oxtel::util {
namespace {

TEST(PackedTextTest, UnpacksToTheTextGiven) {
  std::string repetitive;
  for (int i = 0; i < 5'000; ++i) {
    repetitive += "  field" + std::to_string(i % 12) + ": {type: string, maxLength: 10}\n";
  }
  std::string noise(100'000, '\0');
  // The fixed seed gives the same hard-to-compress bytes in each run.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  TextPacker packer;
  // This one packs to exactly its own size.
  const std::string even =
      "type: object\ndescription: the file's words\nproperties: {name: {type: string}}\n";
  for (const std::string& text : {std::string(), std::string("a"), even, repetitive, noise}) {
    const PackedText packed = packer.Pack(text);
    // Only the empty text may give an empty pack.
    EXPECT_EQ(packed.empty(), text.empty());
    EXPECT_EQ(packed.Unpack(), text) << text.size();
  }
  EXPECT_TRUE(PackedText().empty());
}

}  // namespace
}  // namespace oxtel::util
