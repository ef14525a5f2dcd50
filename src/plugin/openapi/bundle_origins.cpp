/*
 * Traces a bundle pointer to its source document through its longest recorded prefix, or to the
 * root when none is recorded.
 */
#include "plugin/openapi/bundle_origins.h"

namespace oxtel::plugin::openapi {

Origin OriginOf(const BundleOrigins& origins, std::string_view pointer) {
  for (std::size_t cut = pointer.size();;) {
    const std::string_view prefix = pointer.substr(0, cut);
    if (const auto found = origins.places_.find(prefix); found != origins.places_.end()) {
      return Origin{found->second.document,
                    found->second.pointer + std::string(pointer.substr(cut))};
    }
    if (cut == 0) break;
    // Cutting only at slashes keeps tokens whole: /a/bc falls back to /a, then to the empty
    // pointer, never to /a/b.
    cut = prefix.rfind('/');
    if (cut == std::string_view::npos) break;
  }
  return Origin{origins.root_, std::string(pointer)};
}

}  // namespace oxtel::plugin::openapi
