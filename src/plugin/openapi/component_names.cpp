/*
 * Turns the place a bundled value came from into a readable name and claims it in a set kept for
 * each section. `Give` avoids only what that set holds, so the root's own names have to go through
 * `Take` first.
 */
#include "plugin/openapi/component_names.h"

#include <utility>

namespace oxtel::plugin::openapi {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `text` with every character a name may not hold made "_".
std::string clean(std::string text) {
  for (char& c : text) {
    if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return text.empty() ? std::string("component") : text;
}

}  // namespace

void ComponentNames::Take(const std::string& section, std::string name) {
  taken_[section].insert(std::move(name));
}

std::string ComponentNames::Give(const std::string& section, std::string_view display,
                                 const std::vector<std::string>& segments) {
  std::string stem(display.substr(0, display.find_first_of("?#")));
  if (const std::size_t slash = stem.find_last_of("/\\"); slash != std::string::npos) {
    stem.erase(0, slash + 1);
  }
  // A dot at the very front is no extension: ".pets" stays whole, "pets.yaml" becomes "pets".
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
    stem.erase(dot);
  }
  std::string base = segments.empty() ? stem : segments.back();
  bool numeric = !segments.empty() && !base.empty();
  for (const char c : base) numeric = numeric && c >= '0' && c <= '9';
  // Segment "404" in "errors.yaml" gives "errors_404".
  if (base.empty() || numeric) base = stem + (base.empty() ? "" : "_" + base);
  base = clean(base);
  std::set<std::string>& taken = taken_[section];
  std::vector<std::string> candidates = {base};
  if (!segments.empty() && clean(stem) != base) candidates.push_back(clean(stem + "_" + base));
  // `insert` both tests and claims. "Pet" from "pets.yaml" tries "Pet", then "pets_Pet", then
  // "Pet_2".
  for (const std::string& candidate : candidates) {
    if (taken.insert(candidate).second) return candidate;
  }
  for (int n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (taken.insert(candidate).second) return candidate;
  }
}

}  // namespace oxtel::plugin::openapi
