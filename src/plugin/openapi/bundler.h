// The bundler: a root document and the documents its references lead to,
// read through a `Source`, gathered into one (the rules are in bundle.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/openapi/bundle.h"
#include "plugin/openapi/bundle_origins.h"
#include "plugin/openapi/document_source.h"
#include "util/result.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {

// A JSON document, else a YAML one whose aliases take from `aliases`; the
// error is the parser's.
util::Result<Json> parseDocument(std::string_view text, json::AliasBudget& aliases);

// `bytes` for messages: "64 MiB", or "1000 bytes" when not whole MiB.
std::string sizeText(std::uintmax_t bytes);

// The message for a document whose aliases spent the budget of the run.
std::string aliasesTooLarge(const std::string& display, const json::AliasBudget& aliases);

// Bundles `root` (an object, `rootBytes` long as read) with the documents
// its references lead to, read through `source`. The aliases of their YAML
// take from `aliases`, which the root's parse has drawn on already.
// std::nullopt when nothing was changed: the root refers to no other document.
// With `origins`, where each value placed in the bundle came from is
// recorded there (documents named by their `origin`).
util::Result<std::optional<std::string>> bundleDocument(Document root, std::uintmax_t rootBytes,
                                                        Source& source, const BundleLimits& limits,
                                                        json::AliasBudget& aliases,
                                                        BundleOrigins* origins = nullptr);

}  // namespace oxtel::plugin::openapi
