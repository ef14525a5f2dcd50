/*
 * Finds where in the user's files the places named by a list of paths lie. Locator::Locate turns
 * each path into pointer tokens, maps them through the bundle's origins when the sent document was
 * bundled, groups them by source document, and then has each document's text searched once for all
 * its pointers. A path that fails at one of these steps leaves an empty entry at its own index, so
 * the others are still located. The sent text and its tree are obtained on first need and kept.
 */
#include "plugin/openapi/locator.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "host/common/http/url.h"
#include "plugin/openapi/document_source.h"
#include "plugin/openapi/local_document.h"
#include "plugin/openapi/value_position.h"
#include "util/json_decode.h"
#include "util/os/file_system.h"
#include "util/utf8.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;

// The tokens of `dotted` below `node`, longest matching key first.
bool ResolveDotted(const Json& node, std::string_view dotted, std::vector<std::string>& out) {
  if (node.is_array()) {
    // An array takes the token up to the next dot as its index: "0.url" gives "0" and leaves "url"
    // for the element.
    const std::size_t dot = std::min(dotted.find('.'), dotted.size());
    const std::string index(dotted.substr(0, dot));
    MemberLookup members;
    const Json* child = followSegment(node, index, members);
    if (child == nullptr) return false;
    out.push_back(index);
    if (dot == dotted.size() || ResolveDotted(*child, dotted.substr(dot + 1), out)) return true;
    out.pop_back();
    return false;
  }
  if (!node.is_object()) return false;
  // A key may itself hold dots, so the text cannot simply be split at them. A key is a candidate
  // when it starts `dotted` and ends at a dot or at the end: "path" does not match "paths.x".
  std::vector<const std::string*> keys;
  for (const auto& [key, value] : node.items()) {
    if (dotted.starts_with(key) && (dotted.size() == key.size() || dotted[key.size()] == '.')) {
      keys.push_back(&key);
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
    return a->size() > b->size();
  });
  // With keys "a.b" and "a", "a.b.c" is tried as "a.b" then "c", and if that fails as "a" then
  // "b.c". Each failed try pops its token, so `out` is unchanged when false is returned.
  for (const std::string* key : keys) {
    out.push_back(*key);
    if (key->size() == dotted.size() ||
        ResolveDotted(node.at(*key), dotted.substr(key->size() + 1), out)) {
      return true;
    }
    out.pop_back();
  }
  return false;
}

// The document's places in one pass, each named by its pointer's tokens.
std::vector<std::optional<TextPosition>> PositionsIn(
    const TextSource& text, const std::vector<std::vector<std::string>>& pointers) {
  // Without a text the result still has one empty entry per pointer, because Locate pairs the two
  // by index.
  const std::optional<std::string_view> read = text ? text() : std::nullopt;
  if (!read) return std::vector<std::optional<TextPosition>>(pointers.size());
  return FindValuePositions(*read, pointers);
}

}  // namespace

std::optional<std::vector<std::string>> PathSegments(std::string_view path,
                                                     const std::function<const Json*()>& document) {
  if (path.empty() || path.starts_with('/')) return pointerSegments(path);
  // Percent escapes are decoded before the pointer's own: "#/paths/~1a%20b" gives "paths" and "/a
  // b".
  if (path.starts_with('#')) return pointerSegments(host::http::PercentDecode(path.substr(1)));
  // Only a dotted path needs the tree, so pointer paths never cause the document to be parsed
  // here.
  const Json* tree = document ? document() : nullptr;
  std::vector<std::string> segments;
  if (tree == nullptr || !ResolveDotted(*tree, path, segments)) return std::nullopt;
  return segments;
}

TextSource FileText(std::string path) {
  // The outer optional is empty until the first call, the inner one when the file could not be
  // read or is too large, so a failure is remembered too. Copies of the returned function share
  // this text, and the views handed out stay valid only while one of them lives.
  auto kept = std::make_shared<std::optional<std::optional<std::string>>>();
  return [path = std::move(path), kept]() -> std::optional<std::string_view> {
    if (!*kept) {
      auto content = readRegularFile(path, kMaxLocalDocumentBytes);
      if (content && content->size() <= kMaxLocalDocumentBytes) {
        *kept = std::optional<std::string>(std::move(*content));
      } else {
        *kept = std::optional<std::string>();
      }
    }
    if (!**kept) return std::nullopt;
    return std::string_view(***kept);
  };
}

std::string FileDisplayName(const std::string& path) {
  fs::path lexical = util::Utf8Path(path);
  if (!lexical.is_absolute()) {
    if (auto cwd = util::os::Files().CurrentDirectory()) lexical = util::Utf8Path(*cwd) / lexical;
  }
  auto cwd = util::os::Files().CurrentDirectory();
  if (!lexical.is_absolute() || !cwd)
    return util::Utf8Path(path).lexically_normal().generic_string();
  // In "/home/u", "specs/../api.yaml" becomes "api.yaml". The work is purely lexical, so symbolic
  // links are not resolved. The result is empty when no relative path exists, as between two
  // Windows drives; the absolute path is then shown.
  const fs::path relative = lexical.lexically_normal().lexically_relative(util::Utf8Path(*cwd));
  return relative.empty() ? lexical.lexically_normal().string() : relative.generic_string();
}

Locator::Locator(SentDocument sent) : sent_(std::move(sent)) {}

std::optional<std::string_view> Locator::SentText() {
  if (!sentText_) sentText_ = sent_.text ? sent_.text() : std::nullopt;
  return *sentText_;
}

const Json* Locator::SentTree() {
  if (!parsed_) {
    // Set before the attempt, so that a text that does not parse is not parsed again for every
    // dotted path.
    parsed_ = true;
    const std::optional<std::string_view> text = SentText();
    if (text) {
      auto tree = isJSON(*text) ? json::ParseJson(*text) : json::ParseYaml(*text);
      if (tree) tree_ = std::move(*tree);
    }
  }
  return tree_ ? &*tree_ : nullptr;
}

std::vector<std::optional<Location>> Locator::Locate(const std::vector<std::string>& paths) {
  std::vector<std::optional<Location>> found(paths.size());
  if (paths.empty()) return found;
  // The places sought in each document, by the document's name in the
  // origins ("" for the sent document itself).
  struct Sought {
    std::vector<std::vector<std::string>> pointers;
    std::vector<std::size_t> paths;
  };
  std::map<std::string, Sought, std::less<>> sought;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto segments = PathSegments(paths[i], [this] { return SentTree(); });
    if (!segments) continue;
    std::string document;
    if (sent_.bundle) {
      // Without an origin the place is left out: a position in the bundled text would match none
      // of the user's files.
      if (!sent_.bundle->origins) continue;
      auto origin = sent_.bundle->origins(pointerText(*segments));
      if (!origin) continue;
      segments = pointerSegments(origin->pointer);
      if (!segments) continue;
      document = std::move(origin->document);
    }
    // `pointers` and `paths` grow together. If paths 0 and 2 lie in one document, its `paths` is
    // {0, 2}, and its second position goes to found[2].
    Sought& in = sought[document];
    in.pointers.push_back(std::move(*segments));
    in.paths.push_back(i);
  }
  for (const auto& [document, in] : sought) {
    SourceDocument source{sent_.file, [this] { return SentText(); }};
    if (sent_.bundle) {
      auto named = sent_.bundle->documents ? sent_.bundle->documents(document) : std::nullopt;
      if (!named) continue;
      source = std::move(*named);
    }
    const auto positions = PositionsIn(source.text, in.pointers);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (!positions[k]) continue;
      // The pointer reported is the one within the source document, which for a bundle can differ
      // from the path asked for.
      found[in.paths[k]] = Location{source.file, pointerText(in.pointers[k]), positions[k]->line,
                                    positions[k]->column};
    }
  }
  return found;
}

}  // namespace oxtel::plugin::openapi
