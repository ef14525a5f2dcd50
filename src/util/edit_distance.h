// How far apart two texts are, for telling a user what they may have meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace oxtel::util {

// The optimal-string-alignment distance of `a` and `b`, counted over bytes:
// the fewest insertions, deletions, substitutions and swaps of two adjacent
// bytes that turn `a` into `b`, where no byte is edited again after a swap
// (so "ca" is 3 from "abc", not 2). Symmetric; 0 only for equal texts.
// Time O(|a|·|b|), memory O(|b|).
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace oxtel::util
