// Bundling of OpenAPI documents split over several files: the references of a
// root document to other local files (or, for a document served on the
// user's own machine, to other documents of the same server) are gathered
// into one self-contained document that the generator service can read alone.
//
// Rules of a bundle:
// - External references are "$ref" texts that do not start with "#": a
//   relative path or URL with an optional JSON-pointer fragment, resolved
//   against the document that holds them (RFC 3986). Each document is read
//   and parsed once (JSON, else YAML), except a document whose name (a
//   file's name, a URL's last path segment) has an extension other than
//   .json, .yaml and .yml: it is taken as its UTF-8 text, a JSON string.
// - A pointer is evaluated over the resolved tree: a reference met partway
//   along it is followed, and references that lead back to each other fail.
// - A referenced schema, parameter, response, request body, header, example,
//   link, callback or security scheme lands once in the root's `components`
//   (`definitions`, `parameters` or `responses` for a "swagger" 2 document),
//   named after its pointer's last part, or its file for a whole file,
//   made unique when taken (every name a section holds is taken, those
//   copied in place included); every reference to it becomes "#/…". A path
//   item lands in `pathItems` from OpenAPI 3.1 on. A root component, a root
//   section or a root `components` that is itself only a reference takes
//   the referenced content in place. Anything else (a map of path items, a
//   text, a path item before 3.1) is copied where it is referenced: the
//   bundle of a valid document is valid for its version. Circular
//   references work between components.
// - References to http(s) documents elsewhere (other hosts, or any http(s)
//   URL for a file) are kept as written, but those to the user's own machine
//   (other than the root's server) are refused: the service cannot reach
//   them.
// - Files that may be read: regular files inside the current directory's
//   tree also after symbolic links are resolved, with no path part starting
//   with "."; documents fetched from
//   the user's machine must share the root's scheme, host and port and have
//   no path segment starting with ".". At most `max_documents` documents
//   (the root included) and `max_bytes` bytes in all, and at most
//   `max_copied_values` values copied in place. The bundle itself is at
//   most `max_bytes` long, counted as it is written (each copy in place
//   counts), and fails with a message naming the root once it would exceed
//   them.
// - Documents fetched from the user's machine are fetched without letting
//   the transport follow redirects: a redirect to the same server is
//   followed hop by hop (at most 10), any other is refused before anything
//   is sent where it leads.
// - A reference that breaks a rule, cannot be read or parsed, or whose
//   pointer matches nothing fails the bundle; the error is the finished
//   message naming the reference and the document holding it. YAML aliases
//   that would expand the documents read past `max_alias_bytes` fail it
//   with a message naming the document that went past.
// With `origins`, where each value the bundle placed came from is recorded
// there (bundle_origins.h): files by their path relative to the current
// directory (the root as typed, without a leading "./"), the local-machine
// route's documents by URL, standard input as "-".
// The result is std::nullopt when the root holds no external reference (or
// is not a JSON/YAML object at all): the caller sends the document as it is.
// Otherwise it is the bundled document as compact JSON text, which YAML
// readers accept too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/http/transport.h"
#include "plugin/openapi/bundle_origins.h"
#include "plugin/openapi/local_document.h"
#include "util/result.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {

struct BundleLimits {
  std::size_t max_documents = 20'000;
  // The documents read, all of them together, and the bundle written.
  std::uintmax_t max_bytes = std::uintmax_t{256} << 20;
  // Values copied in place (path items and the like), counted per copy:
  // references that each lead twice to the next would otherwise grow the
  // bundle exponentially.
  std::size_t max_copied_values = 1'000'000;
  // Bytes that YAML aliases may add to the documents read, all of them
  // together (json::AliasBudget).
  std::size_t max_alias_bytes = json::kMaxYamlAliasBytes;
};

// The file route: the file at `path` (as the user typed it; the root itself
// may lie anywhere) and the files it references. A root that exists but is
// not a regular file once links are followed, or is larger than
// kMaxLocalDocumentBytes, fails with the finished "Unable to retrieve the
// OpenAPI definition from local file …" message: the file route sends
// nothing else, and such a file is never opened. A root that cannot be read,
// is larger than `limits.max_bytes` or does not parse gives std::nullopt, so
// that the upload reports it as it always has.
util::Result<std::optional<std::string>> bundleFile(const std::string& path,
                                                    const BundleLimits& limits = {},
                                                    BundleOrigins* origins = nullptr);

// The standard-input route: `text` was read from standard input and stands
// in the current directory: its relative references resolve against the
// current directory, and the files they lead to follow the file rules above.
// Messages name the root `display`.
util::Result<std::optional<std::string>> bundleText(std::string_view text,
                                                    const std::string& display,
                                                    const BundleLimits& limits = {},
                                                    BundleOrigins* origins = nullptr);

// The local-machine route: `text` is the document fetched from `url`; the
// documents it references on the same server are fetched with plain GETs
// through `transport` and must answer 2xx.
util::Result<std::optional<std::string>> bundleFromLocalHost(const std::string& url,
                                                             std::string_view text,
                                                             host::http::Transport& transport,
                                                             const BundleLimits& limits = {},
                                                             BundleOrigins* origins = nullptr);

// What the local-machine route sends for `url`: the document fetched
// (getSpecFromLocalhost), or its bundle when it refers to other documents of
// the same server. Errors are those of the fetch and of the bundling.
util::Result<LocalSpec> localDocumentToSend(const std::string& url,
                                            host::http::Transport& transport);

// What the standard-input route sends: the document read from `in`
// (readSpecFromStandardInput), or its bundle when it refers to files.
// Errors are those of the reading and of the bundling.
util::Result<LocalSpec> pipedDocumentToSend(std::istream& in);

}  // namespace oxtel::plugin::openapi
