// A document on the user's own machine: fetched over HTTP and typed as JSON
// or YAML so that it can be sent on as text. The functions keep no state of
// their own and are safe to call from any thread; besides their arguments
// they read the process-wide `T` and colour decision.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/common/http/transport.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

// Content types under which a locally fetched document is sent on.
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kYamlContentType = "text/x-yaml; charset=utf-8";

struct LocalSpec {
  std::string document;
  std::string contentType;  // kJsonContentType or kYamlContentType
};

// The largest document taken from the user's machine: fetched by
// getSpecFromLocalhost, or sent as a local file (bundleFile refuses larger
// ones).
inline constexpr std::size_t kMaxLocalDocumentBytes = std::size_t{256} << 20;

// GETs `url` once through `transport` and returns the body of a 2xx answer
// with its content type: ".json" in `url`, then a body that is JSON, then
// ".yaml" or ".yml" in `url`, then a body that is YAML. Errors are the
// finished, translated texts for a failed request (naming `url` and the
// transport's cause, "response body larger than 256 MiB" for one), for an
// answer outside 200-299 (naming `url` and the status) and for a body of
// neither kind.
util::Result<LocalSpec> getSpecFromLocalhost(std::string_view url,
                                             host::http::Transport& transport);

// "the server answered with status 404": why a document could not be had,
// translated.
std::string answeredWithStatus(long status);
// The finished, translated message for a document at `url` that could not
// be had for `reason` (a transport error, or answeredWithStatus); the URL in
// bold blue, the reason in white.
std::string unretrievableDocument(std::string_view url, std::string_view reason);

// True when the whole text is one JSON value (white space around it allowed).
bool isJSON(std::string_view openAPI);
// True when the whole text is a YAML stream that parses, every document of
// it, with every alias naming an anchor defined before it. Most plain text
// passes: this is the last test of the classification.
bool isYaml(std::string_view openAPI);

}  // namespace oxtel::plugin::openapi
