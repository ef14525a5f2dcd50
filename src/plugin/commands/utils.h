// Helpers the three command flows share: telling what kind of location names
// an OpenAPI document, fetching one from the user's own machine, deriving the
// service endpoints and the default SDK name, and the login guard.
// None keeps state of its own, and all are safe to call from any thread.
// Besides their arguments they read the process-wide `T` and colour
// decision; getSpecFromLocalhost also sends a request, IsExistingLocalFile
// looks at the file system and the login guard asks the plugin context.
#pragma once

#include <string>
#include <string_view>

#include "sdk/common/http/transport.h"
#include "sdk/plugin/plugin_context.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

// Content types under which a locally fetched document is sent on.
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kYamlContentType = "text/x-yaml; charset=utf-8";

// True when `url` contains one of the loopback markers ("127.0.0.1",
// "localhost", "0.0.0.0", "::1", "127.0.0.0/8") anywhere, case-sensitively.
// The host is deliberately not isolated: a marker in the path counts too.
bool isLocalHost(std::string_view url);

struct LocalSpec {
  std::string document;
  std::string contentType;  // kJsonContentType or kYamlContentType
};

// The largest document taken from the user's machine: fetched by
// getSpecFromLocalhost, or sent as a local file (bundleFile refuses larger
// ones).
inline constexpr std::size_t kMaxLocalDocumentBytes = std::size_t{256} << 20;

// GETs `url` once through `transport` and returns the body, whatever the
// status, with its content type: ".json" in `url`, then a body that is JSON,
// then ".yaml" or ".yml" in `url`, then a body that is YAML. Errors are the
// finished, translated texts for a failed request (naming `url` and the
// transport's cause, "response body larger than 256 MiB" for one) and for a
// body of neither kind.
util::Result<LocalSpec> getSpecFromLocalhost(std::string_view url, sdk::http::Transport& transport);

// True when the whole text is one JSON value (white space around it allowed).
bool isJSON(std::string_view openAPI);
// True when the whole text is a YAML stream that parses, every document of
// it, with every alias naming an anchor defined before it. Most plain text
// passes: this is the last test of the classification.
bool isYaml(std::string_view openAPI);

// A location with ".yaml" or ".json" and no "/" gets a leading ".\"; any
// other text is returned unchanged.
std::string cleanLocation(std::string_view path);

// The default SDK name: the last path part of `location` (after the last "/",
// else after the last backslash) up to the last ".yaml", else ".json", else
// ".yml". Without any of them the whole text is returned. When the extension
// lies before that last part (a directory named like a file), the last part
// itself is returned.
std::string convertLocationToName(std::string_view location);

// `cfAPI` with its first "api" replaced by the Cloud Foundry API's host label.
std::string getCloudFoundryAPIEndpoint(std::string_view cfAPI);
// `cfAPI` with its first "api" replaced by the generator service's host label.
std::string getSDKGenServiceAPIEndpoint(std::string_view cfAPI);
// `token` with its first "bearer" replaced by "Bearer".
std::string formatBearerTokenForSDKGen(std::string_view token);

// Success when the session is logged in; otherwise the finished, translated
// not-logged-in message naming the login command.
util::Status failIfUserisNotLoggedIn(sdk::plugin::PluginContext& context);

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

}  // namespace oxtel::plugin::commands
