// What a location typed on the command line (or found in an application's
// environment) names: the syntax checks of URLs and file paths, the loopback
// test, the name an SDK gets from its document's location, and the one
// classifier that routes a typed location to a file upload, a fetch from the
// user's machine, a URL sent on, or an application lookup.
// None keeps state of its own, and all are safe to call from any thread;
// IsExistingLocalFile and ClassifyLocation look at the file system, and
// ClassifyLocation's refusals read the process-wide `T` and colour decision.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace oxtel::plugin::openapi {

// True when `url` contains one of the loopback markers ("127.0.0.1",
// "localhost", "0.0.0.0", "::1", "127.0.0.0/8") anywhere, case-sensitively
// (a marker in the path counts too), or when its host is an address of the
// user's machine in any spelling the resolver reads (127.1, 2130706433,
// [0::1], ...; host::http::IsOwnMachineAddress). A text without "://" has a
// host only when a port or a path follows it: a bare word is an app name.
bool isLocalHost(std::string_view url);

// A location with ".yaml" or ".json" and no "/" gets a leading ".\"; any
// other text is returned unchanged.
std::string cleanLocation(std::string_view path);

// The default SDK name: the last path part of `location` (after the last "/",
// else after the last backslash) up to the last ".yaml", else ".json", else
// ".yml". Without any of them the whole text is returned. When the extension
// lies before that last part (a directory named like a file), the last part
// itself is returned.
std::string convertLocationToName(std::string_view location);

// The URL syntax check: 4 to 2082 characters, not starting with "."; a
// well-formed URI reference whose host (if any) does not start with "." and
// whose path, when there is no host, holds a "."; shaped as
// [scheme "://"] [userinfo "@"] host [":" port] [rest], where the scheme is
// one of ftp tcp udp ws wss http https, the host an IPv4 address (first
// number 1 to 223), a bracketed IPv6 address or a name of letters (any
// script), digits and hyphens in dot-separated labels, the port 1 to 5
// digits and the rest starts with "/", "?" or "#" and holds no white space.
// A bare file name such as petstore.yaml passes; a single word does not.
// Linear in the length of `text`.
bool IsURL(std::string_view text);

// The file-path syntax check: a Windows absolute path (drive letter, ":\",
// backslash-separated parts free of \ / : * ? " < > | and line breaks, at
// most 32767 characters after the drive) or a rooted slash path whose parts
// are runs of letters, digits, "." and ":" (optionally continued by "_" and
// then "-" groups of the same), with an optional final "/". Relative paths
// and paths with blanks are refused. Linear in the length of `text`.
bool IsFilePath(std::string_view text);

// True when `location` has no "://" and names an existing regular file: the
// file the user means, even when it is shaped like a host name
// (petstore.yaml), so it is uploaded rather than sent on as a URL.
bool IsExistingLocalFile(const std::string& location);

// Where a typed location leads.
enum class LocationKind {
  kFile,          // a local file, uploaded
  kLocalMachine,  // a URL on the user's own machine, fetched and sent as text
  kURL,           // any other URL, sent on for the service to fetch
  kAppName,       // an application of the current space, whose document is looked up
  // A document name that is no file here and no URL of any scheme
  // (NamesMissingDocument): a missing file, or at most an application of
  // exactly that name.
  kMissingDocument,
};

// The ways in which the commands read a typed location differently.
struct LocationRules {
  // A location that is no existing file is passed through cleanLocation
  // before the other tests (and is returned cleaned).
  bool clean_bare_names = false;
  // Any text holding "https://" is a URL, well-formed or not.
  bool https_text_is_url = false;
  // Any text holding ".json", ".yaml" or ".yml" that is no URL is a file.
  bool document_names_are_files = false;
};

struct ClassifiedLocation {
  LocationKind kind;
  // The location to use for that kind: the typed one, or its cleaned form.
  std::string location;
};

// True when `typed` holds no "://" and the path of it read as a URI
// reference ends in ".json", ".yaml" or ".yml" (in any letter case): the
// service could never fetch it as a URL.
bool NamesMissingDocument(std::string_view typed);

// Routes `typed`, testing in this order: an existing regular file
// (IsExistingLocalFile, on the typed text) is a file; a "file:" URL is
// refused with a message that gives the path it names; a text that holds a
// loopback marker (isLocalHost) is a URL on the user's machine; a text that
// passes IsFilePath or holds "./" (or a document name under the rule) and is
// no URL is a file; then a text that NamesMissingDocument is a missing
// document (the typed text, never cleaned); a text that passes IsURL or
// holds "http://" (or "https://" under the rule) is a URL; anything else is
// an application name. A URL (or a URL on the user's machine) whose port is
// outside 1 to 65535 is refused with a message that says so. The errors are
// finished, translated texts.
util::Result<ClassifiedLocation> ClassifyLocation(const std::string& typed,
                                                  const LocationRules& rules);

}  // namespace oxtel::plugin::openapi
