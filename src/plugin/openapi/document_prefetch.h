// Reading and parsing the documents of a bundle ahead of the walk, on a few
// threads of their own. From each document read, the references it holds
// lead on to the next ones (most recently found first, the order in which
// the walk meets them), so that long chains of files are read side by side
// from the many places they are entered. What is read ahead is only handed
// over: the walk still takes each document in its own order and accounts
// for it there (limits, alias budget, errors), so the bundle and its
// failures are those of reading one document after another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plugin/openapi/bundle.h"
#include "plugin/openapi/document_source.h"
#include "plugin/openapi/json_pointer.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

// A document as read through its source, and parsed unless it is a text.
struct FetchedDocument {
  util::Result<std::string> text;  // the read's error; a parsed document's text is dropped
  std::string base{};              // where its references resolve, after the read
  std::uintmax_t size = 0;         // of the text read
  std::size_t hash = 0;            // of the text read (std::hash)
  util::Result<Json> tree = Json();
  // What the YAML aliases asked of a budget of `max_alias_bytes` alone.
  std::size_t aliasBytes = 0;
};

// Reads `target` (at most `budget` + 1 bytes) and, unless it is a text,
// parses it with an alias budget of its own of `aliasLimit` bytes. The text
// of a parsed document is kept only when `keepText`.
FetchedDocument fetchDocument(Source& source, const Target& target, std::uintmax_t budget,
                              std::size_t aliasLimit, bool keepText);

// The hash fetchDocument gives a text.
std::size_t textHash(std::string_view text);

// A source whose Resolve may be called from several threads: one at a time,
// under a lock, unless the source resolves concurrently itself. Read goes
// straight through.
class SharedSource final : public Source {
 public:
  explicit SharedSource(Source& source) : source_(source) {}
  util::Result<Target> Resolve(const Document& from, std::string_view reference) override;
  util::Result<std::string> Read(Target& target, std::uintmax_t budget) override {
    return source_.Read(target, budget);
  }
  bool ReadsConcurrently() const override { return source_.ReadsConcurrently(); }
  bool ReadsAgainCheaply() const override { return source_.ReadsAgainCheaply(); }

 private:
  Source& source_;
  std::mutex mutex_;
};

class DocumentPrefetch {
 public:
  // Reads through `source` (which must read concurrently, its Resolve
  // guarded by SharedSource) on `threads` threads, never more documents or
  // bytes than `limits` allow in all.
  DocumentPrefetch(Source& source, const BundleLimits& limits, std::size_t threads);
  // Stops the threads; what they read and no one took goes.
  ~DocumentPrefetch();
  DocumentPrefetch(const DocumentPrefetch&) = delete;
  DocumentPrefetch& operator=(const DocumentPrefetch&) = delete;

  // The threads a bundle reads with on this machine: 0 for none.
  static std::size_t Threads();

  // The documents `document`'s references lead to are to be read next.
  // Called by the walk's thread for each document it read itself.
  void Follow(const Document& document);

  // The document of id `id` (documentId) as read ahead, waiting for a read
  // under way; std::nullopt when it was not read ahead, and then never is:
  // the caller reads it.
  std::optional<FetchedDocument> Claim(const std::string& id);

 private:
  enum class State { kQueued, kReading, kRead, kClaimed };
  // References of a document the walk read itself, to be resolved.
  struct Scan {
    std::string base;
    std::vector<std::string> references;
  };
  // Small, since every document met keeps one: what it holds goes once it
  // is taken.
  struct Entry {
    std::unique_ptr<Target> target;  // until taken
    State state = State::kQueued;
    std::unique_ptr<FetchedDocument> fetched{};  // read, or it failed in a way of its own: null
  };

  void work();
  // Whether another document may be read ahead.
  bool roomToHold() const;
  // The targets the references of `tree` (held by a document at `base`)
  // lead to, in the order they stand.
  std::vector<Target> targetsOf(const Json& tree, const std::string& base);
  std::vector<Target> resolve(const std::string& base,
                              const std::vector<std::string_view>& references);
  // Queues the targets not met before, the first one to be read first.
  void queue(std::vector<Target> targets);

  Source& source_;
  const BundleLimits& limits_;
  std::mutex mutex_;
  std::condition_variable ready_;                   // something to read, or stop
  std::condition_variable fetched_;                 // a read has finished
  std::unordered_map<std::string, Entry> entries_;  // by document id
  std::vector<Entry*> next_;                        // the last one is read first
  std::vector<Scan> scans_;
  std::size_t held_ = 0;          // read or being read, not claimed
  std::uintmax_t heldBytes_ = 0;  // of those read, not claimed
  std::uintmax_t readBytes_ = 0;  // all read ahead
  std::size_t idle_ = 0;          // threads waiting for something to read
  bool claiming_ = false;         // the walk waits for a read under way
  bool stop_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace oxtel::plugin::openapi
