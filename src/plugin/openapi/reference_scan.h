// A quick look for references to other documents in a JSON or YAML text,
// without parsing it: most documents have none, and for those the bundler's
// parse (a tree of several times the document's size) is skipped.
//
// The look is conservative: it answers "none" only when every way of writing
// a "$ref" key in JSON or YAML is ruled out, and "maybe" otherwise. A text
// has none when
// - it holds no NUL byte (UTF-16 and UTF-32 texts are always "maybe"),
// - it holds no escaped "$" (\u0024, \x24, \U00000024) and no "$", "$r" or
//   "$re" directly followed by a backslash (an escape inside the key), and
// - every literal "$ref" is followed, after an optional closing quote, by
//   white space, ":", white space and a quoted value starting with "#"
//   (at most kMaxGap bytes of white space on each side of the colon), and
// - it holds no literal "$ref" at all or nothing that may be a YAML anchor
//   or alias: an "&" or "*" followed by a letter, digit, "_" or "-" where a
//   token may start (after white space, a flow indicator, ":", "?" or a
//   quote). An anchored "$ref" key repeats through aliases, which the
//   parse alone tells apart whatever their tags and spacing.
// So a "$ref" in a description or a comment only costs the parse.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

class ReferenceScan {
 public:
  static constexpr std::size_t kMaxGap = 4096;

  // Feeds the next piece of the text; pieces may split it anywhere.
  void Feed(std::string_view piece);
  // Feeds what is left to read from `file`, read straight into the window.
  // The error is the system's text.
  util::Status FeedFrom(const util::os::Handle& file);
  // Ends the text. True when it may hold a reference to another document.
  bool Finish();

  // What the text read so far holds.
  struct Seen {
    bool maybe = false;   // the answer is "maybe" already
    bool ref = false;     // a literal "$ref"
    bool anchor = false;  // something that may be an anchor or an alias
  };

 private:
  // Scans the hits in window_[from, end) and drops what later hits no longer
  // need.
  void Scan(bool last);

  std::string window_;    // the unscanned tail of the text, after a look-behind
  std::size_t from_ = 0;  // where unscanned hits start in window_
  Seen seen_;
};

// The whole text at once.
bool mayHoldExternalReference(std::string_view text);

// What is left to read from `file`, read piece by piece (never held whole).
// The error is the system's text.
util::Result<bool> fileMayHoldExternalReference(const util::os::Handle& file);

}  // namespace oxtel::plugin::openapi
