// Where the documents of a bundle come from: the files of the current
// directory's tree, or the documents of one server on the user's machine.
// A `Source` resolves the references a document holds and reads what they
// lead to, under the rules of its route; the bundler asks nothing else of
// it, so tests may give it a source of their own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/common/http/transport.h"
#include "host/common/http/url.h"
#include "plugin/openapi/json_pointer.h"
#include "util/os/file_system.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

struct Document {
  std::string id{};       // what tells two documents apart: a real path or a URL
  std::string display{};  // how messages name it
  std::string base{};     // what its relative references resolve against
  // How the origins of a bundle name it: a file's path relative to the
  // current directory (with "/" between its steps on every system, as the
  // references that led to it), a URL, "-" for standard input.
  std::string origin{};
  Json tree{};
  bool root = false;
};

// Where a reference leads.
struct Target {
  bool keep = false;  // a document elsewhere: the reference stays as written
  bool text = false;  // taken as its UTF-8 text, not parsed
  std::string id{};
  std::string display{};
  std::string base{};
};

// Reads referenced documents under the rules of one route. Errors are the
// reasons shown after the reference in the message.
class Source {
 public:
  virtual ~Source() = default;
  // Where `reference` (its address, without the fragment) in `from` leads.
  virtual util::Result<Target> Resolve(const Document& from, std::string_view reference) = 0;
  // At most `budget` + 1 bytes are needed: more means over the limit. May
  // move `target.base` (a redirect).
  virtual util::Result<std::string> Read(Target& target, std::uintmax_t budget) = 0;
  // Whether Read may be called from several threads at once, and alongside
  // Resolve (which is only ever called by one thread at a time unless
  // ResolvesConcurrently).
  virtual bool ReadsConcurrently() const { return false; }
  // Whether Resolve may be called from several threads at once.
  virtual bool ResolvesConcurrently() const { return false; }
  // Whether a document may be read again, at little cost and without
  // effects elsewhere, rather than kept.
  virtual bool ReadsAgainCheaply() const { return false; }
};

// Files: relative paths inside the current directory's tree (`cwd`, and
// `realCwd` with its links resolved) naming regular files with no path part
// starting with "."; a file whose name has an extension other than .json,
// .yaml and .yml is a text. http(s) URLs are kept, but those of the user's
// own machine are refused. `root` (the root's lexical path) may lie anywhere
// and resolves to `rootId`.
class FileSource final : public Source {
 public:
  FileSource(std::filesystem::path cwd, std::filesystem::path realCwd, std::filesystem::path root,
             std::string rootId);

  util::Result<Target> Resolve(const Document& from, std::string_view reference) override;
  util::Result<std::string> Read(Target& target, std::uintmax_t budget) override;
  // A file is read by its real path alone, and again as cheaply. Each
  // reference is resolved once from each directory (and each file looked
  // at once), the answers kept under locks held only to read or add one.
  bool ReadsConcurrently() const override { return true; }
  bool ReadsAgainCheaply() const override { return true; }
  bool ResolvesConcurrently() const override { return true; }

 private:
  // A real path, or why there is none.
  using DirectoryPath = util::Result<std::string>;
  // Hashes std::string and std::string_view alike.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Outcome = util::Result<Target>;
  // Where a file leads, found once.
  struct FileAnswer {
    std::once_flag once;
    Outcome outcome;
  };

  // Where the file at `lexical` leads, asked of the file system.
  Outcome file(const std::filesystem::path& lexical);
  // `lexical` with every link resolved, asked of the file system: the
  // directory's real path is had once (the answer kept), the file itself is
  // looked at without following a link, and only a link is resolved on its
  // own.
  util::Result<std::filesystem::path> lookUp(const std::filesystem::path& lexical);

  // The answers, spread over shards by a hash of the reference (or of the
  // file's lexical path) so that threads seldom wait on one another.
  static constexpr std::size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    // The directories references were resolved from (their path up to the
    // last "/"), numbered.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> directories;
    // The answers, by the number of the directory and the reference.
    std::unordered_map<std::string, const Outcome*> resolved;
  };
  struct FileShard {
    std::mutex mutex;
    // The answers for files, by lexical path.
    std::unordered_map<std::string, std::unique_ptr<FileAnswer>> files;
  };
  std::array<Shard, kShards> shards_;
  std::array<FileShard, kShards> fileShards_;
  // The answers that name no file, and the real paths of the directories
  // met (or why they have none) by lexical path.
  std::mutex mutex_;
  std::deque<Outcome> others_;
  std::unordered_map<std::string, DirectoryPath> realDirectories_;
  std::filesystem::path cwd_;
  std::filesystem::path realCwd_;
  std::filesystem::path root_;
  std::string rootId_;
};

// The documents of the server of `root`, fetched with plain GETs through
// `transport` and answering 2xx; references to other servers are kept, but
// those to other servers of the user's own machine are refused. A document
// whose last path segment has an extension other than .json, .yaml and .yml
// is a text. Redirects are followed hop by hop (at most 10), and only to the
// same server.
class UrlSource final : public Source {
 public:
  UrlSource(const host::http::UriReference& root, host::http::Transport& transport);

  util::Result<Target> Resolve(const Document& from, std::string_view reference) override;
  // Redirects are followed here, one hop at a time, so that a hop to
  // another server is refused before anything is sent there.
  util::Result<std::string> Read(Target& target, std::uintmax_t budget) override;

 private:
  // Whether `uri` is an http(s) URL of the root's server.
  bool sameServer(const host::http::UriReference& uri) const;

  std::optional<host::http::UrlParts> origin_;
  host::http::Transport& transport_;
};

// Whether `name` (a file name or a URL's last path segment) has an extension
// other than .json, .yaml and .yml: the document is a text.
bool isTextName(std::string_view name);

// Whether `uri` is an http(s) URL of the user's own machine: its host is
// "localhost" (or a name under it) or an address of the machine in any
// spelling the resolver reads (host::http::IsOwnMachineAddress).
bool isOwnMachine(const host::http::UriReference& uri);

struct RegularFile {
  util::os::Handle file;
  util::os::FileInfo info;
};

// Opens `path` for reading when it is a regular file, without following a
// final symbolic link or waiting on a FIFO. The error is the reason it
// cannot be read.
util::Result<RegularFile> openRegularFile(const std::string& path);

// The content of the regular file `path` (read without following a final
// symbolic link), at most `limit` + 1 bytes of it.
util::Result<std::string> readRegularFile(const std::string& path, std::uintmax_t limit);

}  // namespace oxtel::plugin::openapi
