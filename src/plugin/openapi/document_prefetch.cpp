/*
 * Worker threads read and parse referenced documents before the walk asks for them, and Claim
 * hands each result over at most once. Work enters through Follow, whose references a thread
 * resolves later, and through work, which queues what the trees it parsed refer to; both end in
 * queue, which adds an id to entries_ only when it is new. An entry goes from queued to reading to
 * read to claimed, or straight from queued to claimed when the walk gets there first. The entries,
 * stacks and counters are shared under mutex_, which is released while documents are resolved,
 * read and parsed.
 */
#include "plugin/openapi/document_prefetch.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "plugin/openapi/bundler.h"
#include "plugin/openapi/document_cache.h"
#include "util/utf8.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {
namespace {

// Threads that read ahead at most: a few keep the walk fed.
constexpr std::size_t kMaxThreads = 6;
// Documents read ahead and not yet taken, at most: what the walk has not
// reached yet is held as trees, which are several times their texts.
constexpr std::size_t kMaxHeld = 4096;
constexpr std::uintmax_t kMaxHeldBytes = std::uintmax_t{256} << 10;

// The "$ref" texts of `value` that name another document, in the order they
// stand.
void externalReferences(const Json& value, std::vector<std::string_view>& found) {
  // The views point into the strings of `value`, so they hold only while that tree lives
  // unchanged.
  if (value.is_object()) {
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
      // A "$ref" whose value is an object or array is no reference and is searched like other
      // members.
      if (name == "$ref" && member.is_string()) {
        const std::string& text = member.get_ref<const std::string&>();
        // "#/a" stays within the document and is left out; "b.yaml#/a" is kept whole, and resolve
        // cuts its fragment.
        if (!text.empty() && !text.starts_with('#')) found.push_back(text);
      } else if (member.is_structured()) {
        externalReferences(member, found);
      }
    }
  } else if (value.is_array()) {
    for (const Json& element : value) {
      if (element.is_structured()) externalReferences(element, found);
    }
  }
}

}  // namespace

std::size_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

FetchedDocument fetchDocument(Source& source, const Target& target, std::uintmax_t budget,
                              std::size_t aliasLimit, bool keepText) {
  // Read may move the base, so it works on a copy: the caller's target stays as it was, and the
  // new base goes into the result.
  Target reading = target;
  FetchedDocument fetched{.text = source.Read(reading, budget)};
  fetched.base = std::move(reading.base);
  if (!fetched.text) return fetched;
  fetched.size = fetched.text->size();
  fetched.hash = textHash(*fetched.text);
  // A text over the budget fails as it is; one that is no UTF-8 is told
  // apart when taken.
  if (target.text || fetched.size > budget) return fetched;
  json::AliasBudget aliases(aliasLimit);
  fetched.tree = parseDocument(*fetched.text, aliases);
  fetched.aliasBytes = aliases.asked();
  if (!keepText) fetched.text = std::string();
  return fetched;
}

util::Result<Target> SharedSource::Resolve(const Document& from, std::string_view reference) {
  if (source_.ResolvesConcurrently()) return source_.Resolve(from, reference);
  const std::lock_guard lock(mutex_);
  return source_.Resolve(from, reference);
}

std::size_t DocumentPrefetch::Threads() {
  // The count is 0 when unknown, which gives no threads, as does 1; 4 gives 3, and 16 gives 6.
  const std::size_t hardware = std::thread::hardware_concurrency();
  // The walk has a thread of its own.
  return hardware < 2 ? 0 : std::min(hardware - 1, kMaxThreads);
}

DocumentPrefetch::DocumentPrefetch(Source& source, const BundleLimits& limits, std::size_t threads)
    : source_(source), limits_(limits) {
  threads_.reserve(threads);
  // The threads use the other members at once; threads_ is declared after them all, so they are
  // ready by now.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

DocumentPrefetch::~DocumentPrefetch() {
  {
    // Set under the lock, so that a thread between testing its condition and falling asleep cannot
    // miss the wake-up.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  threads_.clear();  // joins
}

std::vector<Target> DocumentPrefetch::targetsOf(const Json& tree, const std::string& base) {
  std::vector<std::string_view> references;
  externalReferences(tree, references);
  return resolve(base, references);
}

std::vector<Target> DocumentPrefetch::resolve(const std::string& base,
                                              const std::vector<std::string_view>& references) {
  std::vector<Target> targets;
  const Document from{.base = base};
  for (const std::string_view reference : references) {
    auto target = source_.Resolve(from, reference.substr(0, reference.find('#')));
    // A reference that fails to resolve is passed over here, as is one kept as written: neither
    // gives anything to read ahead.
    if (target && !target->keep) targets.push_back(std::move(*target));
  }
  return targets;
}

void DocumentPrefetch::queue(std::vector<Target> targets) {
  // References a, b, c go onto the stack as c, b, a, and its back is taken first. The pointers
  // stay good because an unordered_map does not move its elements when it grows, and no entry is
  // erased.
  std::vector<Entry*> added;
  std::size_t wake = 0;
  {
    const std::lock_guard lock(mutex_);
    for (Target& target : targets) {
      // Ids entered by Claim count too, so this bounds all documents met, not just those queued
      // here.
      if (entries_.size() >= limits_.max_documents) break;
      std::string id = documentId(target);
      const auto [at, isNew] =
          entries_.try_emplace(std::move(id), Entry{std::make_unique<Target>(std::move(target))});
      if (isNew) added.push_back(&at->second);
    }
    // The first found is read first.
    next_.insert(next_.end(), added.rbegin(), added.rend());
    wake = std::min(added.size(), idle_);
  }
  // Only threads that have something to read are woken.
  for (std::size_t i = 0; i < wake; ++i) ready_.notify_one();
}

void DocumentPrefetch::Follow(const Document& document) {
  if (threads_.empty()) return;
  std::vector<std::string_view> references;
  // Found while the tree is at hand, then copied into the scan, which so does not depend on how
  // long the tree lives.
  externalReferences(document.tree, references);
  if (references.empty()) return;
  // Resolved by a thread reading ahead: the walk goes on meanwhile.
  Scan scan{document.base, {references.begin(), references.end()}};
  {
    const std::lock_guard lock(mutex_);
    scans_.push_back(std::move(scan));
    if (idle_ == 0) return;
  }
  ready_.notify_one();
}

bool DocumentPrefetch::roomToHold() const { return held_ < kMaxHeld && heldBytes_ < kMaxHeldBytes; }

std::optional<FetchedDocument> DocumentPrefetch::Claim(const std::string& id) {
  std::unique_lock lock(mutex_);
  // Entering an unknown id as claimed keeps queue from reading that document ahead later.
  const auto [at, isNew] = entries_.try_emplace(id, Entry{nullptr, State::kClaimed});
  Entry& entry = at->second;
  if (isNew || entry.state == State::kClaimed) return std::nullopt;
  if (entry.state == State::kQueued) {
    entry.state = State::kClaimed;  // left where it is queued
    // Only its id is needed any more: that it was met.
    entry.target.reset();
    return std::nullopt;
  }
  claiming_ = true;
  fetched_.wait(lock, [&] { return entry.state == State::kRead; });
  claiming_ = false;
  entry.state = State::kClaimed;
  entry.target.reset();
  std::optional<FetchedDocument> fetched;
  // Null when the read threw: the caller then gets std::nullopt and reads the document itself.
  if (entry.fetched != nullptr) fetched = std::move(*entry.fetched);
  entry.fetched.reset();
  // A thread is woken only when this claim is what makes room: with 4096 held, taking one leaves
  // 4095.
  const bool full = !roomToHold();
  --held_;
  heldBytes_ -= fetched ? fetched->size : 0;
  const bool wake = full && roomToHold() && idle_ > 0;
  lock.unlock();
  if (wake) ready_.notify_one();
  return fetched;
}

void DocumentPrefetch::work() {
  for (;;) {
    Entry* entry = nullptr;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      // Entries claimed since they were queued are dropped here, so the back of next_ is one still
      // to be read. Scans need no room, as resolving them holds no document.
      ready_.wait(lock, [&] {
        while (!next_.empty() && next_.back()->state != State::kQueued) next_.pop_back();
        return stop_ || !scans_.empty() ||
               (!next_.empty() && roomToHold() && readBytes_ < limits_.max_bytes);
      });
      --idle_;
      if (stop_) return;
      if (!scans_.empty()) {
        Scan scan = std::move(scans_.back());
        scans_.pop_back();
        // queue takes the lock itself, and resolving may have to ask the file system.
        lock.unlock();
        const std::vector<std::string_view> references(scan.references.begin(),
                                                       scan.references.end());
        queue(resolve(scan.base, references));
        continue;
      }
      entry = next_.back();
      next_.pop_back();
      entry->state = State::kReading;
      // Counted from the start of the read, so that threads starting together cannot all take the
      // last place.
      ++held_;
    }
    std::optional<FetchedDocument> fetched;
    std::vector<Target> targets;
    try {
      // The target is used without the lock: while the state is kReading, Claim waits and leaves
      // it in place.
      fetched =
          fetchDocument(source_, *entry->target, limits_.max_bytes, limits_.max_alias_bytes, false);
      // A document over the budget passes this test with its default null tree, in which no
      // reference is found.
      if (fetched->tree && fetched->text && !entry->target->text) {
        targets = targetsOf(*fetched->tree, fetched->base);
      }
    } catch (...) {
      // The walk reads it again itself, and meets what went wrong there.
      fetched.reset();
      targets.clear();
    }
    std::unique_ptr<FetchedDocument> held;
    if (fetched) held = std::make_unique<FetchedDocument>(std::move(*fetched));
    bool claiming = false;
    {
      const std::lock_guard lock(mutex_);
      if (held != nullptr) {
        heldBytes_ += held->size;
        readBytes_ += held->size;
      }
      entry->fetched = std::move(held);
      entry->state = State::kRead;
      claiming = claiming_;
    }
    if (claiming) fetched_.notify_all();
    // Comes after the result is published, so that a waiting Claim is not held up by resolved
    // targets being queued.
    queue(std::move(targets));
  }
}

}  // namespace oxtel::plugin::openapi
