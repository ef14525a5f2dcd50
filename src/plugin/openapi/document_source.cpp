/*
 * Decides where a reference leads and reads what is there, from files or from one server. Resolve
 * gives a Target with an id to read by, a Target to be kept as written, or the reason for
 * refusing; Read then works from the id. FileSource remembers its answers in two layers, by
 * directory and reference and by lexical path, so that several spellings of one file share one
 * look at the disk, and it holds one lock at a time. UrlSource applies its server and name rules
 * in Resolve and again to each redirect in Read.
 */
#include "plugin/openapi/document_source.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;
using host::http::PercentDecode;
using host::http::UriReference;
using i18n::TranslateMessage;

// Redirects followed for one document fetched from the user's machine.
constexpr int kMaxRedirects = 10;

std::string reason(std::string_view text) { return TranslateMessage(text, {}); }

// Why `relative` (to the current directory) may not be read, if it may not.
std::optional<std::string> treeRule(const fs::path& relative, bool throughLinks) {
  // An empty path means that no relative form exists, as between different roots. "../a.yaml"
  // stops here; "api/.git/a.yaml" is caught by the loop below, and so is ".", the directory
  // itself.
  if (relative.empty() || *relative.begin() == "..") {
    return reason(throughLinks ? "it leads outside the current directory through a symbolic link"
                               : "it lies outside the current directory");
  }
  for (const fs::path& part : relative) {
    if (part.string().starts_with('.')) return reason("names starting with \".\" are not allowed");
  }
  return std::nullopt;
}

bool isHttp(const std::optional<std::string>& scheme) {
  if (!scheme) return false;
  const std::string lower = util::ToLowerAscii(*scheme);
  return lower == "http" || lower == "https";
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why `uri` may not be fetched when a segment of its path starts with ".".
std::optional<std::string> hiddenSegment(const UriReference& uri) {
  // Each segment is decoded before the test, so "%2Egit" counts as ".git".
  for (const std::string& segment : util::Split(uri.path, "/")) {
    if (PercentDecode(segment).starts_with('.')) {
      return reason("names starting with \".\" are not allowed");
    }
  }
  return std::nullopt;
}

std::string ownMachineReason() {
  return reason("it leads to a server on your own machine, which the service cannot reach");
}

}  // namespace

bool isTextName(std::string_view name) {
  // "notes.md" is a text; "api.v1.YAML" is not, as the last extension counts and its case does
  // not. "README", ".env" and "a." have no extension by this rule, so they are parsed.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  const std::string extension = util::ToLowerAscii(name.substr(dot + 1));
  return extension != "json" && extension != "yaml" && extension != "yml";
}

bool isOwnMachine(const UriReference& uri) {
  if (!isHttp(uri.scheme)) return false;
  const auto parts = host::http::ParseUrl(uri);
  if (!parts) return false;
  std::string host = util::ToLowerAscii(host::http::PercentDecode(parts->host));
  // "localhost." with its final dot names the same host as "localhost".
  if (host.ends_with('.')) host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  return host::http::IsOwnMachineAddress(parts->host);
}

util::Result<RegularFile> openRegularFile(const std::string& path) {
  util::os::FileSystem& files = util::os::Files();
  auto file = files.Open(path, {.follow_link = false, .nonblocking = true});
  if (!file) return util::Fail(std::move(file.error().text));
  // Asked of the open handle and not of the path, so that type and size belong to the very file
  // that is then read.
  auto info = files.Info(*file);
  if (!info) return util::Fail(std::move(info.error().text));
  if (info->type != util::os::FileType::kRegular) {
    return util::Fail(reason("it is not a regular file"));
  }
  return RegularFile{std::move(*file), *info};
}

util::Result<std::string> readRegularFile(const std::string& path, std::uintmax_t limit) {
  OXTEL_TRY_ASSIGN(auto opened, openRegularFile(path));
  // Read straight into the result, sized by the file: one read fills it and
  // one more sees its end, and no byte of it is cleared first beyond the one
  // that tells a file grown since.
  const std::size_t expected =
      static_cast<std::size_t>(std::min<std::uintmax_t>(opened.info.size, limit)) + 1;
  // A file of 1000 bytes under a limit of 5000 gets a buffer of 1001: the first full read brings
  // 1000 and the next returns 0. Under a limit of 100 the buffer is 101, and filling it shows that
  // the file is too long.
  std::string content;
  content.resize(expected);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (used > limit) break;
      // Reached when the file holds more than its size told: the buffer grows by half, and by at
      // least 65,536 bytes.
      content.resize(used + std::max<std::size_t>(used / 2, std::size_t{1} << 16));
    }
    const auto got =
        util::os::Files().Read(opened.file, content.data() + used, content.size() - used);
    if (!got) return util::Fail(std::move(got.error().text));
    // A short read is not the end of the file, so the loop goes on until a read brings nothing.
    if (*got == 0) break;
    used += *got;
  }
  content.resize(used);
  return content;
}

FileSource::FileSource(fs::path cwd, fs::path realCwd, fs::path root, std::string rootId)
    : cwd_(std::move(cwd)),
      realCwd_(std::move(realCwd)),
      root_(std::move(root)),
      rootId_(std::move(rootId)) {}

util::Result<Target> FileSource::Resolve(const Document& from, std::string_view reference) {
  const std::string_view base = from.base;
  // Up to the last "/": all that the base's parent depends on.
  const std::string_view directory = base.substr(0, base.rfind('/') + 1);
  // The reference alone picks the shard, so one directory may have a different number in each.
  // That is enough, because a key is only looked up in the shard that numbered it.
  Shard& shard = shards_[std::hash<std::string_view>{}(reference) % kShards];
  std::string key;
  {
    const std::lock_guard lock(shard.mutex);
    auto known = shard.directories.find(directory);
    if (known == shard.directories.end()) {
      const auto number = static_cast<std::uint32_t>(shard.directories.size());
      known = shard.directories.emplace(std::string(directory), number).first;
    }
    // The number takes a fixed four bytes in front, so two different pairs of directory and
    // reference cannot run together into the same key.
    key.assign(reinterpret_cast<const char*>(&known->second), sizeof known->second);
    key += reference;
    if (const auto found = shard.resolved.find(key); found != shard.resolved.end()) {
      // Never changed once kept.
      const Outcome* kept = found->second;
      return *kept;
    }
  }
  // Found without the lock and kept under it: each file is looked at once,
  // by the first thread to need it, while the others wait for that file alone.
  std::optional<Outcome> other;
  const Outcome* kept = nullptr;
  const UriReference uri = host::http::SplitUriReference(reference);
  if (uri.scheme) {
    // Tested before isHttp, which such a URL passes too: the other way round it would be kept
    // instead of refused.
    if (isOwnMachine(uri)) {
      other = util::Fail(ownMachineReason());
    } else if (isHttp(uri.scheme)) {
      other = Target{.keep = true};
    } else {
      other = util::Fail(reason("only relative file paths and http(s) URLs can be referenced"));
    }
  } else if (uri.authority || uri.path.starts_with('/')) {
    // "//host/a.yaml" has an authority but no scheme, and is refused along with "/a.yaml".
    other = util::Fail(reason("absolute paths are not allowed"));
  } else if (uri.query) {
    other = util::Fail(reason("a file reference cannot have a query"));
  } else {
    // From "/w/api/main.yaml", "../common/a%20b.yaml" gives "/w/common/a b.yaml". Decoding comes
    // before normalizing, so an encoded ".." is folded as well and treeRule judges the outcome.
    const fs::path lexical =
        (util::Utf8Path(from.base).parent_path() / util::Utf8Path(PercentDecode(uri.path)))
            .lexically_normal();
    std::string path = lexical.string();
    FileShard& files = fileShards_[std::hash<std::string>{}(path) % kShards];
    FileAnswer* answer = nullptr;
    {
      const std::lock_guard lock(files.mutex);
      // The answer lives behind a pointer: its address holds when the map grows, and its once_flag
      // cannot be moved.
      auto& held = files.files[std::move(path)];
      if (held == nullptr) held = std::make_unique<FileAnswer>();
      answer = held.get();
    }
    // If the lookup throws, the flag stays unset and the next caller tries again; a failure
    // returned as an Outcome is kept like any other answer.
    std::call_once(answer->once, [&] { answer->outcome = file(lexical); });
    kept = &answer->outcome;
  }
  if (kept == nullptr) {
    const std::lock_guard lock(mutex_);
    // A deque keeps the addresses of its elements when it grows at the end, which the pointers in
    // `resolved` rely on.
    kept = &others_.emplace_back(std::move(*other));
  }
  const std::lock_guard lock(shard.mutex);
  // Another thread may have kept its answer first: the same one.
  return *shard.resolved.try_emplace(std::move(key), kept).first->second;
}

// Holds the path to the tree's rules twice: as written, before the disk is touched, and with its
// links resolved, since a link inside the tree may lead out of it.
FileSource::Outcome FileSource::file(const fs::path& lexical) {
  // The root is being sent wherever it lies.
  if (lexical == root_) return Target{.id = rootId_};
  const fs::path relative = lexical.lexically_relative(cwd_);
  if (auto broken = treeRule(relative, false)) return util::Fail(std::move(*broken));
  OXTEL_TRY_ASSIGN(auto resolved, lookUp(lexical));
  const fs::path real = std::move(resolved);
  if (auto broken = treeRule(real.lexically_relative(realCwd_), true)) {
    return util::Fail(std::move(*broken));
  }
  // The name as referenced decides whether this is a text, and the document's own references
  // resolve from there. The id is the real path, so two links to one file are one document.
  return Target{.text = isTextName(lexical.filename().string()),
                .id = real.string(),
                .display = relative.generic_string(),
                .base = lexical.string()};
}

util::Result<fs::path> FileSource::lookUp(const fs::path& lexical) {
  util::os::FileSystem& files = util::os::Files();
  const std::string parent = lexical.parent_path().string();
  std::optional<DirectoryPath> directory;
  {
    const std::lock_guard lock(mutex_);
    if (const auto known = realDirectories_.find(parent); known != realDirectories_.end()) {
      directory = known->second;
    }
  }
  if (!directory) {
    // Had under the lock, so that a directory is resolved once: it is rare.
    const std::lock_guard lock(mutex_);
    // Another thread may have resolved the directory since the lock was released above; then
    // nothing is added and its answer is used. A failure is kept too, and not tried again.
    auto [known, added] = realDirectories_.try_emplace(parent);
    if (added) {
      auto resolved = files.RealPath(parent);
      known->second = resolved ? DirectoryPath(std::move(*resolved))
                               : util::Fail(std::move(resolved.error().text));
    }
    directory = known->second;
  }
  if (!*directory) return util::Fail(directory->error());
  // A file that is no link is where its directory really is; a link is
  // resolved, as rare as it is.
  const auto info = files.Stat(lexical.string(), util::os::Links::kDoNotFollow);
  if (!info) return util::Fail(info.error().text);
  if (info->type != util::os::FileType::kSymbolicLink) {
    // With "/w/api" a link to "/srv/api", "/w/api/a.yaml" becomes "/srv/api/a.yaml" without
    // resolving the whole path.
    return util::Utf8Path(**directory) / lexical.filename();
  }
  auto resolved = files.RealPath(lexical.string());
  if (!resolved) return util::Fail(std::move(resolved.error().text));
  return util::Utf8Path(*resolved);
}

util::Result<std::string> FileSource::Read(Target& target, std::uintmax_t budget) {
  // The id is the real path found by lookUp, or rootId_ for the root. The base stays as Resolve
  // set it.
  return readRegularFile(target.id, budget);
}

UrlSource::UrlSource(const UriReference& root, host::http::Transport& transport)
    : transport_(transport) {
  // If the root does not parse, origin_ stays empty and sameServer answers false, so no reference
  // is followed.
  if (auto parts = host::http::ParseUrl(root)) origin_ = std::move(*parts);
}

bool UrlSource::sameServer(const UriReference& uri) const {
  if (!origin_ || !isHttp(uri.scheme)) return false;
  const auto parts = host::http::ParseUrl(uri);
  return parts && host::http::SameOrigin(*parts, *origin_);
}

util::Result<Target> UrlSource::Resolve(const Document& from, std::string_view reference) {
  UriReference uri = host::http::ResolveUriReference(host::http::SplitUriReference(from.base),
                                                     host::http::SplitUriReference(reference));
  // Dropped before the URL becomes an id: otherwise "a.yaml#/x" and "a.yaml#/y" would count as two
  // documents.
  uri.fragment.reset();
  if (!isHttp(uri.scheme)) {
    return util::Fail(reason("only http and https references can be followed"));
  }
  // The root's server is tested first because it may itself be on the user's machine: its
  // documents are followed, while other servers there are refused.
  if (!sameServer(uri)) {
    if (isOwnMachine(uri)) return util::Fail(ownMachineReason());
    return Target{.keep = true};
  }
  if (auto hidden = hiddenSegment(uri)) return util::Fail(std::move(*hidden));
  std::string url = host::http::FormatUriReference(uri);
  const std::size_t slash = uri.path.rfind('/');
  const bool text =
      isTextName(PercentDecode(slash == std::string::npos ? uri.path : uri.path.substr(slash + 1)));
  return Target{.text = text, .id = url, .display = url, .base = url};
}

util::Result<std::string> UrlSource::Read(Target& target, std::uintmax_t) {
  std::string url = target.id;
  // `redirects` counts the hops already taken: ten are followed, and a redirect in the eleventh
  // answer fails.
  for (int redirects = 0;; ++redirects) {
    host::http::Request request;
    request.url = url;
    request.follow_redirects = false;
    auto response = transport_.Send(request);
    if (!response) {
      return util::Fail(TranslateMessage("it cannot be fetched: {{.Error}}",
                                         {{"Error", std::move(response.error().message)}}));
    }
    // A relative Location, and later the document's own references, resolve against the address
    // that answered.
    if (!response->effective_url.empty()) url = response->effective_url;
    const std::string location = response->HeaderValue("Location");
    // A redirect status without a Location falls through to the status test below and fails there,
    // as 302 is outside 200 to 299.
    if (isRedirect(response->status) && !location.empty()) {
      if (redirects == kMaxRedirects) {
        return util::Fail(TranslateMessage("it is redirected more than {{.Count}} times",
                                           {{"Count", std::to_string(kMaxRedirects)}}));
      }
      UriReference next = host::http::ResolveUriReference(host::http::SplitUriReference(url),
                                                          host::http::SplitUriReference(location));
      next.fragment.reset();
      // Resolve keeps a reference to another server as written, but here the document is already
      // being fetched, so leaving the server is an error.
      if (!sameServer(next)) return util::Fail(reason("it is redirected to another server"));
      if (auto hidden = hiddenSegment(next)) return util::Fail(std::move(*hidden));
      url = host::http::FormatUriReference(next);
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      return util::Fail(TranslateMessage("the server answered with status {{.Status}}",
                                         {{"Status", std::to_string(response->status)}}));
    }
    // Relative references in the body resolve from the last address, while the id stays the one
    // first asked for.
    target.base = url;
    return std::move(response->body);
  }
}

}  // namespace oxtel::plugin::openapi
