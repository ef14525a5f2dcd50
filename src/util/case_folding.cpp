#include "util/case_folding.h"

#include <algorithm>

#include "util/utf8.h"

namespace oxtel::util {

char32_t FoldSimple(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 0x20 : rune;
  using namespace case_folding;
  const SimpleFold* simple_end = kSimple + kSimpleCount;
  const SimpleFold* simple =
      std::lower_bound(kSimple, simple_end, rune,
                       [](const SimpleFold& entry, char32_t r) { return entry.from < r; });
  return (simple != simple_end && simple->from == rune) ? simple->to : rune;
}

void AppendFolded(std::u32string& out, char32_t rune) {
  if (rune < 0x80) {
    out += FoldSimple(rune);
    return;
  }
  using namespace case_folding;
  const FullFold* full_end = kFull + kFullCount;
  const FullFold* full = std::lower_bound(
      kFull, full_end, rune, [](const FullFold& entry, char32_t r) { return entry.from < r; });
  if (full != full_end && full->from == rune) {
    for (const char32_t target : full->to) {
      if (target != 0) out += target;
    }
    return;
  }
  out += FoldSimple(rune);
}

std::u32string FoldCase(std::string_view text) {
  std::u32string folded;
  folded.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    AppendFolded(folded, r.rune);
    text.remove_prefix(r.size);
  }
  return folded;
}

}  // namespace oxtel::util
