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

// Parses the first document of the YAML stream `text` (the rest of the stream
// must parse too) into a JSON value, keeping mapping keys in their order.
// - Plain scalars take their type by the YAML 1.2 core rules: null, ~ and the
//   empty scalar are null; true/false (in three spellings) booleans; decimal,
//   0x and 0o integers and decimal floats numbers; .inf and .nan stay texts,
//   JSON having no such numbers. Quoted and block scalars are texts, and so is
//   anything tagged !!str; other tags are ignored.
// - Mapping keys must be scalars (or aliases of scalars) and become texts; a
//   later duplicate key replaces the earlier value. A plain "<<" key merges
//   the members of a mapping (or of a sequence of mappings) that the mapping
//   does not set itself.
// - Aliases are copies of their anchor's value.
// - Nesting deeper than kMaxJsonDepth, an alias to an unknown anchor and alias
//   copies beyond kMaxYamlAliasValues are errors.
// An empty stream is null. The error is a finished message
// ("invalid YAML at line 3, column 5: ...") that never quotes the input.
util::Result<nlohmann::ordered_json> ParseYaml(std::string_view text);

}  // namespace oxtel::json
