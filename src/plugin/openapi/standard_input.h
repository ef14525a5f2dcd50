// A document piped in: the location "-" names standard input, read whole and
// typed as JSON or YAML by its content, to be sent as text the way a
// document from the user's machine is.
#pragma once

#include <cstddef>
#include <istream>
#include <string_view>

#include "plugin/openapi/local_document.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

// The location that names standard input.
inline constexpr std::string_view kStandardInputLocation = "-";

// The whole of `in` (at most `max_bytes`) with its content type:
// JSON when it is one JSON value, else YAML when it parses as YAML. Errors are
// the finished, translated texts for input that is empty (or only white
// space), too large, unreadable, or neither JSON nor YAML; each names
// standard input. Reads with the process-wide `T`.
util::Result<LocalSpec> readSpecFromStandardInput(std::istream& in,
                                                  std::size_t max_bytes = kMaxLocalDocumentBytes);

}  // namespace oxtel::plugin::openapi
