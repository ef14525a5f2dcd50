// Reads YAML text into the same JSON values that json_decode.h produces, so
// that callers handle documents of either syntax alike.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_decode.h"
#include "util/result.h"

namespace oxtel::json {

// Aliases may add at most this many values to one stream in all: a few
// anchors that refer to each other would otherwise grow without bound.
inline constexpr std::size_t kMaxYamlAliasValues = 1'000'000;

// Aliases may add at most this many bytes of values in all: a few aliases of
// one large anchored text would otherwise multiply it.
inline constexpr std::size_t kMaxYamlAliasBytes = std::size_t{256} << 20;

// The bytes that aliases may still add, shared by every stream parsed with
// it: one budget for all the documents a caller reads together, so that
// many documents each below the bound cannot add up past it. A value counts
// its texts (keys included) plus one byte per value.
class AliasBudget {
 public:
  explicit AliasBudget(std::size_t bytes = kMaxYamlAliasBytes) : limit_(bytes), left_(bytes) {}

  // Takes `bytes`; false, taking nothing and marking the budget spent, when
  // fewer are left.
  bool Take(std::size_t bytes);
  std::size_t limit() const { return limit_; }
  // A Take has failed.
  bool spent() const { return spent_; }
  // The bytes asked for so far, taken or not: a stream parsed with a budget
  // of its own fails on a shared budget with fewer bytes left, and only then.
  std::size_t asked() const { return asked_; }

 private:
  std::size_t limit_;
  std::size_t left_;
  std::size_t asked_ = 0;
  bool spent_ = false;
};

// Parses the first document of the YAML stream `text` (the rest of the stream
// must parse too) into a JSON value, keeping mapping keys in their order.
// - Plain scalars take their type by the YAML 1.2 core rules: null, ~ and the
//   empty scalar are null; true/false (in three spellings) booleans; decimal,
//   0x and 0o integers and decimal floats numbers; .inf and .nan stay texts,
//   JSON having no such numbers. Quoted and block scalars are texts, and so is
//   anything tagged !!str or with the non-specific tag "!" alone; other tags
//   are ignored.
// - Mapping keys must be scalars (or aliases of scalars) and become texts; a
//   later duplicate key replaces the earlier value. A plain "<<" key merges
//   the members of a mapping (or of a sequence of mappings) that the mapping
//   does not set itself.
// - Aliases are copies of their anchor's value.
// - Nesting deeper than kMaxJsonDepth, an alias to an unknown anchor, alias
//   copies beyond kMaxYamlAliasValues and alias copies beyond what is left
//   of `budget` are errors.
// An empty stream is null. The error is a finished message
// ("invalid YAML at line 3, column 5: ...") that never quotes the input.
util::Result<nlohmann::ordered_json> ParseYaml(std::string_view text, AliasBudget& budget);
// The same with a budget of kMaxYamlAliasBytes for this stream alone.
util::Result<nlohmann::ordered_json> ParseYaml(std::string_view text);

}  // namespace oxtel::json
