// The multipart form in which both clients of the generator service upload
// an OpenAPI document: one file part "file", named by the path as the user
// gave it, of type application/octet-stream.
#pragma once

#include <cstddef>
#include <string>

#include "host/common/http/transport.h"
#include "util/result.h"

namespace oxtel::plugin::api {

// Puts the document at `filePath` into `request` (body and Content-Type). A
// regular file is read from disk while the request is sent, so a large
// document is never held in memory. Fails, before anything is sent, with the
// translated "Unable to retrieve the OpenAPI definition from local file …"
// message when the file cannot be read or is not a regular file once links
// are followed (a pipe or a device is never opened).
util::Status attachDocumentFile(host::http::Request& request, const std::string& filePath);

// The same form with `content` in place of the file's bytes: for a document
// the caller rewrote, such as a bundle. The file itself is not read. Gives
// where `content` starts in the request's body.
std::size_t attachDocumentText(host::http::Request& request, const std::string& filePath,
                               std::string content);

}  // namespace oxtel::plugin::api
