// Where values start in the text of a JSON or YAML document, found without
// building the document's tree: the places a validator's verdict names,
// shown as lines and columns of the text the user wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxtel::plugin::openapi {

struct TextPosition {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, counted in Unicode code points
  bool operator==(const TextPosition&) const = default;
};

// For each of `pointers` (reference tokens, as pointerSegments gives them),
// where the value it names starts in `text`, or std::nullopt when it names
// nothing; all of them found in one pass over the text. A text that is one
// JSON value is read as JSON; any other as YAML, the first document of its
// stream, with the parser's marks (a YAML text that breaks after a place
// still gives that place). Of duplicate keys the last one counts, as the
// readers take it. A pointer that goes through a YAML alias or a merge ("<<")
// names nothing past it; one that names an alias gives the alias.
std::vector<std::optional<TextPosition>> FindValuePositions(
    std::string_view text, const std::vector<std::vector<std::string>>& pointers);

}  // namespace oxtel::plugin::openapi
