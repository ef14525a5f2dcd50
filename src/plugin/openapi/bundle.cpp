#include "plugin/openapi/bundle.h"

#include <filesystem>
#include <utility>

#include "host/common/http/url.h"
#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"
#include "plugin/openapi/document_source.h"
#include "plugin/openapi/local_document.h"
#include "plugin/openapi/reference_scan.h"
#include "plugin/openapi/standard_input.h"
#include "util/os/file_system.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;
using i18n::TranslateMessage;

// The root as an object, or nothing to bundle; fails only when its aliases
// spend `aliases`.
util::Result<std::optional<Json>> parseRoot(std::string_view text, const std::string& display,
                                            json::AliasBudget& aliases) {
  auto tree = parseDocument(text, aliases);
  if (!tree && aliases.spent()) return util::Fail(aliasesTooLarge(display, aliases));
  if (!tree || !tree->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*tree));
}

// The root `text` as an object when it may refer to other documents, or
// nothing to bundle; fails only when its aliases spend `aliases`.
util::Result<std::optional<Json>> textRoot(std::string_view text, const std::string& display,
                                           const BundleLimits& limits, json::AliasBudget& aliases) {
  if (text.size() > limits.max_bytes || !mayHoldExternalReference(text)) {
    return std::optional<Json>();
  }
  return parseRoot(text, display, aliases);
}

// Bundles `root` (`bytes` long as read) with the files of the current
// directory's tree that it refers to. It stands at `at` (absolute, or
// relative to the current directory) and is told apart by `id`. Nothing is
// bundled when the current directory cannot be had.
util::Result<std::optional<std::string>> bundleAmongFiles(
    Json root, std::uintmax_t bytes, const std::string& display, const fs::path& at,
    const std::string& id, const BundleLimits& limits, json::AliasBudget& aliases,
    const std::string& origin, BundleOrigins* origins) {
  util::os::FileSystem& files = util::os::Files();
  auto current = files.CurrentDirectory();
  if (!current) return std::optional<std::string>();
  const fs::path cwd = util::Utf8Path(*current);
  auto resolved = files.RealPath(cwd.string());
  const fs::path realCwd = resolved ? util::Utf8Path(*resolved) : cwd;
  const fs::path lexical = cwd / at;
  FileSource source(cwd, realCwd, lexical, id);
  return bundleDocument(Document{.id = id,
                                 .display = display,
                                 .base = lexical.string(),
                                 .origin = origin,
                                 .tree = std::move(root),
                                 .root = true},
                        bytes, source, limits, aliases, origins);
}

// Why the file route does not send the file at `path`: it is not a regular
// file (after following links) or is larger than a document may be. A path
// that cannot be looked at passes: the upload reports why it cannot be read.
// Nothing is opened, so a FIFO cannot block the run.
std::optional<std::string> notADocumentFile(const std::string& path) {
  const auto info = util::os::Files().Stat(path, util::os::Links::kFollow);
  if (!info) return std::nullopt;
  std::string why;
  if (info->type != util::os::FileType::kRegular) {
    why = TranslateMessage("it is not a regular file", {});
  } else if (info->size > kMaxLocalDocumentBytes) {
    why = TranslateMessage("it is larger than {{.Size}}",
                           {{"Size", sizeText(kMaxLocalDocumentBytes)}});
  } else {
    return std::nullopt;
  }
  return TranslateMessage(
      "Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
      {{"Path", path}, {"Error", why}});
}

// Whether the root file may refer to other documents: a quick look that spares
// most documents the parse. False too when the file cannot be read or is over
// `limit` bytes: it is then sent as it is, and the upload reports it.
bool rootMayReferOut(const std::string& path, std::uintmax_t limit) {
  const auto opened = openRegularFile(path);
  if (!opened || opened->info.size > limit) return false;
  const auto scanned = fileMayHoldExternalReference(opened->file);
  return scanned && *scanned;
}

}  // namespace

util::Result<std::optional<std::string>> bundleFile(const std::string& path,
                                                    const BundleLimits& limits,
                                                    BundleOrigins* origins) {
  if (auto refused = notADocumentFile(path)) return util::Fail(std::move(*refused));
  util::os::FileSystem& files = util::os::Files();
  fs::path lexical = util::Utf8Path(path);
  if (!lexical.is_absolute()) {
    auto cwd = files.CurrentDirectory();
    if (!cwd) return std::optional<std::string>();
    lexical = util::Utf8Path(*cwd) / lexical;
  }
  lexical = lexical.lexically_normal();
  auto resolved = files.RealPath(lexical.string());
  if (!resolved) return std::optional<std::string>();
  const fs::path real = util::Utf8Path(*resolved);
  if (!rootMayReferOut(real.string(), limits.max_bytes)) return std::optional<std::string>();
  auto text = readRegularFile(real.string(), limits.max_bytes);
  if (!text || text->size() > limits.max_bytes) return std::optional<std::string>();
  json::AliasBudget aliases(limits.max_alias_bytes);
  OXTEL_TRY_ASSIGN(auto tree, parseRoot(*text, path, aliases));
  if (!tree) return std::optional<std::string>();
  const std::string origin = path.starts_with("./") ? path.substr(2) : path;
  return bundleAmongFiles(std::move(*tree), text->size(), path, lexical, real.string(), limits,
                          aliases, origin, origins);
}

util::Result<std::optional<std::string>> bundleText(std::string_view text,
                                                    const std::string& display,
                                                    const BundleLimits& limits,
                                                    BundleOrigins* origins) {
  json::AliasBudget aliases(limits.max_alias_bytes);
  OXTEL_TRY_ASSIGN(auto tree, textRoot(text, display, limits, aliases));
  if (!tree) return std::optional<std::string>();
  // The root has no file of its own: it takes a name in the current
  // directory that no reference can reach (no .json, .yaml or .yml), and an
  // id that no real path has.
  return bundleAmongFiles(std::move(*tree), text.size(), display, "-", "-", limits, aliases, "-",
                          origins);
}

util::Result<std::optional<std::string>> bundleFromLocalHost(const std::string& url,
                                                             std::string_view text,
                                                             host::http::Transport& transport,
                                                             const BundleLimits& limits,
                                                             BundleOrigins* origins) {
  json::AliasBudget aliases(limits.max_alias_bytes);
  OXTEL_TRY_ASSIGN(auto tree, textRoot(text, url, limits, aliases));
  if (!tree) return std::optional<std::string>();
  host::http::UriReference root =
      host::http::SplitUriReference(util::Contains(url, "://") ? url : "http://" + url);
  root.fragment.reset();
  const std::string id = host::http::FormatUriReference(root);
  UrlSource source(root, transport);
  return bundleDocument(Document{.id = id,
                                 .display = url,
                                 .base = id,
                                 .origin = url,
                                 .tree = std::move(*tree),
                                 .root = true},
                        text.size(), source, limits, aliases, origins);
}

util::Result<LocalSpec> localDocumentToSend(const std::string& url,
                                            host::http::Transport& transport) {
  OXTEL_TRY_ASSIGN(auto spec, getSpecFromLocalhost(url, transport));
  OXTEL_TRY_ASSIGN(auto bundled, bundleFromLocalHost(url, spec.document, transport));
  if (bundled) spec.document = std::move(*bundled);
  return spec;
}

util::Result<LocalSpec> pipedDocumentToSend(std::istream& in) {
  OXTEL_TRY_ASSIGN(auto spec, readSpecFromStandardInput(in));
  OXTEL_TRY_ASSIGN(auto bundled, bundleText(spec.document, i18n::T("standard input")));
  if (bundled) spec.document = std::move(*bundled);
  return spec;
}

}  // namespace oxtel::plugin::openapi
