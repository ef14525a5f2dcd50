/*
 * Tables of literal paths pin down three string rules: how an entry name splits into parts below
 * the destination, how a path is joined for the user to read, and which name in the destination
 * counts as the archive's earlier extraction.
 */
#include "plugin/archive/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oxtel::plugin::archive {
namespace {

using Parts = std::optional<std::vector<std::string>>;

// nullopt refuses a name, while an empty list accepts it as the destination itself. "a/../../b"
// goes down one level and up two, so it is refused although "b" follows.
TEST(PathsTest, EntryNamesStayBelowTheDestination) {
  const struct {
    std::string name;
    Parts parts;
  } cases[] = {
      {"a/b.txt", std::vector<std::string>{"a", "b.txt"}},
      {"a\\b\\c", std::vector<std::string>{"a", "b", "c"}},
      {"./a//b/./", std::vector<std::string>{"a", "b"}},
      {"a/../b", std::vector<std::string>{"b"}},
      {"a/..", std::vector<std::string>{}},
      {"..a/b", std::vector<std::string>{"..a", "b"}},
      {"../a", std::nullopt},
      {"a/../../b", std::nullopt},
      {"..\\evil", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryRelativeParts(c.name), c.parts) << c.name;
}

// A base of "." disappears and a trailing "/" is not doubled.
TEST(PathsTest, JoinsAsTheUserReadsThem) {
  EXPECT_EQ(JoinBelow("sdk", "pets"), "sdk/pets");
  EXPECT_EQ(JoinBelow("sdk/", "pets"), "sdk/pets");
  EXPECT_EQ(JoinBelow(".", "pets"), "pets");
  EXPECT_EQ(JoinBelow("sdk", ""), "sdk");
}

// The name is the archive's less ".zip"; none when it would be no name, the
// archive itself, or a directory holding the archive.
TEST(PathsTest, TheEarlierExtractionIsNamedByTheArchive) {
  // "...zip" less ".zip" leaves "..", which is no name. "/tmp/pets/.." is "/tmp", so "pets" there
  // would hold the archive.
  const struct {
    std::string archive;
    std::string destination;
    std::optional<std::string> earlier;
  } cases[] = {
      {"sdk/pets.zip", "sdk", "pets"},
      {"/tmp/x/pets.zip", "out", "pets"},
      {"pets.tar", "out", "pets.tar"},
      {"pets", ".", std::nullopt},
      {"sdk/.zip", "sdk", std::nullopt},
      {"sdk/...zip", "sdk", std::nullopt},
      {"/tmp/pets", "/tmp", std::nullopt},
      {"/tmp/pets/inner/pets.zip", "/tmp", std::nullopt},
      {"/tmp/pets/pets.zip", "/tmp/pets/..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EarlierExtraction(c.archive, c.destination), c.earlier)
        << c.archive << " in " << c.destination;
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
