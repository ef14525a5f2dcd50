#include "plugin/openapi/reference_scan.h"

#include <cstring>

#include "util/os/file_system.h"

namespace oxtel::plugin::openapi {
namespace {

// Bytes a hit may look at after itself: "$ref", a quote, a gap, ":", a gap,
// a quote and "#".
constexpr std::size_t kAhead = 2 * ReferenceScan::kMaxGap + 16;
// Bytes a hit may look at before itself: an escape inside the key looks at
// three, an anchor or alias at one.
constexpr std::size_t kBehind = 3;
// Kept before the next hit: one more byte than a hit looks at, so that only
// the text's own start ends a look-behind early.
constexpr std::size_t kCarried = kBehind + 1;

bool isGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(char c) { return c == '"' || c == '\''; }

// Whether a YAML token may start right after `c`: white space and line
// breaks (also the last bytes of U+0085, U+2028, U+2029 and of a byte order
// mark), flow indicators, the key and value indicators and closing quotes.
bool mayPrecedeToken(char c) {
  static constexpr std::string_view kBefore = " \t\r\n\x85\xa8\xa9\xbf[]{},:?\"'";
  return kBefore.find(c) != std::string_view::npos;
}

// The characters of an anchor's name as the YAML reader reads them; any
// other name fails its parse, and a document that does not parse is sent as
// it is all the same.
bool isAnchorCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

// Skips a gap of at most kMaxGap bytes forwards; false when it is longer.
bool skipGapForward(std::string_view w, std::size_t& j) {
  for (std::size_t n = 0; j < w.size() && isGap(w[j]); ++j) {
    if (++n > ReferenceScan::kMaxGap) return false;
  }
  return true;
}

// True when the "$ref" at `i` is a key whose value is a quoted "#…".
bool internalValue(std::string_view w, std::size_t i) {
  std::size_t j = i + 4;
  if (j < w.size() && isQuote(w[j])) ++j;
  if (!skipGapForward(w, j) || j >= w.size() || w[j] != ':') return false;
  ++j;
  if (!skipGapForward(w, j)) return false;
  return j + 1 < w.size() && isQuote(w[j]) && w[j + 1] == '#';
}

// True when the "&" or "*" at `i` may start an anchor or an alias.
bool startsAnchorOrAlias(std::string_view w, std::size_t i) {
  return (i == 0 || mayPrecedeToken(w[i - 1])) && i + 1 < w.size() && isAnchorCharacter(w[i + 1]);
}

bool escapedDollar(std::string_view rest) {
  return rest.starts_with("u0024") || rest.starts_with("x24") || rest.starts_with("U00000024");
}

// Whether `hit` holds at an index of [from, limit) where `w` has the byte `c`.
template <class Hit>
bool anyAt(std::string_view w, std::size_t from, std::size_t limit, char c, const Hit& hit) {
  const char* const data = w.data();
  for (const char* p = data + from;
       (p = static_cast<const char*>(
            std::memchr(p, c, static_cast<std::size_t>(data + limit - p)))) != nullptr;
       ++p) {
    if (hit(static_cast<std::size_t>(p - data))) return true;
  }
  return false;
}

// Scans the hits in w[from, limit), where limit leaves kAhead bytes unscanned
// unless the text ends with w. Returns limit and adds what it saw to `seen`.
std::size_t scanHits(std::string_view w, std::size_t from, bool last, ReferenceScan::Seen& seen) {
  const std::size_t limit = last ? w.size() : (w.size() > from + kAhead ? w.size() - kAhead : from);
  if (from >= limit) return from;
  const auto escape = [&](std::size_t i) {
    const std::string_view before = w.substr(i > 3 ? i - 3 : 0, i > 3 ? 3 : i);
    return escapedDollar(w.substr(i + 1)) || before.ends_with("$") || before.ends_with("$r") ||
           before.ends_with("$re");
  };
  const auto outwardRef = [&](std::size_t i) {
    if (w.compare(i, 4, "$ref") != 0) return false;
    seen.ref = true;
    return !internalValue(w, i);
  };
  const auto anchorOrAlias = [&](std::size_t i) { return startsAnchorOrAlias(w, i); };
  if (std::memchr(w.data() + from, '\0', limit - from) != nullptr ||
      anyAt(w, from, limit, '\\', escape) || anyAt(w, from, limit, '$', outwardRef)) {
    seen.maybe = true;
  }
  if (!seen.anchor &&
      (anyAt(w, from, limit, '&', anchorOrAlias) || anyAt(w, from, limit, '*', anchorOrAlias))) {
    seen.anchor = true;
  }
  // An anchored "$ref" key is also a key wherever an alias repeats it,
  // however that alias is written.
  if (seen.anchor && seen.ref) seen.maybe = true;
  return limit;
}

}  // namespace

void ReferenceScan::Scan(bool last) {
  const std::size_t limit = scanHits(window_, from_, last, seen_);
  const std::size_t keep = limit > kCarried ? limit - kCarried : 0;
  window_.erase(0, keep);
  from_ = limit - keep;
}

void ReferenceScan::Feed(std::string_view piece) {
  if (seen_.maybe) return;
  window_.append(piece);
  Scan(false);
}

bool ReferenceScan::Finish() {
  if (!seen_.maybe) Scan(true);
  window_.clear();
  from_ = 0;
  return seen_.maybe;
}

bool mayHoldExternalReference(std::string_view text) {
  ReferenceScan::Seen seen;
  scanHits(text, 0, true, seen);
  return seen.maybe;
}

util::Status ReferenceScan::FeedFrom(const util::os::Handle& file) {
  // Small enough to stay in the heap the process already has: a fresh
  // mapping would cost a page fault per 4 KiB on every run.
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  while (!seen_.maybe) {
    const std::size_t kept = window_.size();
    window_.resize(kept + kPiece);
    const auto got = util::os::Files().Read(file, window_.data() + kept, kPiece);
    window_.resize(kept + (got ? *got : 0));
    if (!got) return util::Fail(got.error().text);
    if (*got == 0) break;
    Scan(false);
  }
  return {};
}

util::Result<bool> fileMayHoldExternalReference(const util::os::Handle& file) {
  ReferenceScan scan;
  OXTEL_TRY(scan.FeedFrom(file));
  return scan.Finish();
}

}  // namespace oxtel::plugin::openapi
