#include "plugin/openapi/value_position.h"

#include <yaml.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>

#include "util/utf8.h"

namespace oxtel::plugin::openapi {
namespace {

using Positions = std::vector<std::optional<TextPosition>>;

// The pointers sought, as a tree of their reference tokens: a node lists
// the pointers that end there.
struct Node {
  std::map<std::string, Node, std::less<>> children;
  std::vector<std::size_t> ends;
};

Node PointerTree(const std::vector<std::vector<std::string>>& pointers) {
  Node root;
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    Node* node = &root;
    for (const std::string& token : pointers[i]) node = &node->children[token];
    node->ends.push_back(i);
  }
  return root;
}

void Record(const Node& node, TextPosition at, Positions& out) {
  for (const std::size_t i : node.ends) out[i] = at;
}

// Lines and columns of byte offsets met in increasing order, counted as
// the scan moves on: the text is read once however many places are asked.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}

  TextPosition At(std::size_t offset) {
    while (counted_ < offset) {
      const void* found = std::memchr(text_.data() + counted_, '\n', offset - counted_);
      if (found == nullptr) {
        counted_ = offset;
        break;
      }
      counted_ = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) + 1;
      ++line_;
      lineStart_ = counted_;
    }
    int column = 1;
    for (std::size_t i = lineStart_; i < offset; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {line_, column};
  }

 private:
  std::string_view text_;
  std::size_t counted_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

// Walks a JSON text, descending only where a pointer sought leads and
// stepping over everything else; the descent is as deep as the longest
// pointer. The walk checks the text's structure as it goes (brackets,
// strings, keys, colons, commas, the first character of each scalar): a
// text it refuses is no JSON, and is read as YAML instead. This spares a
// separate pass that would first tell the two apart.
class JsonWalk {
 public:
  JsonWalk(std::string_view text, Positions& out) : text_(text), lines_(text), out_(out) {}

  // False when the text is not one JSON value.
  bool Run(const Node& root) {
    Space();
    Value(root);
    Space();
    return ok_ && i_ == text_.size();
  }

 private:
  void Value(const Node& node) {
    if (!ok_) return;
    if (!node.ends.empty()) Record(node, lines_.At(i_), out_);
    if (node.children.empty() || i_ >= text_.size()) return Skip();
    if (text_[i_] == '{') return Object(node);
    if (text_[i_] == '[') return Array(node);
    Skip();
  }

  void Object(const Node& node) {
    ++i_;
    Space();
    while (ok_ && i_ < text_.size() && text_[i_] != '}') {
      if (text_[i_] != '"') return Refuse();
      const std::string key = Key();
      Space();
      if (!Eat(':')) return Refuse();
      Space();
      const auto child = node.children.find(key);
      if (child != node.children.end()) {
        Value(child->second);
      } else {
        Skip();
      }
      Space();
      if (!Eat(',') && !(i_ < text_.size() && text_[i_] == '}')) return Refuse();
      Space();
    }
    if (!Eat('}')) Refuse();
  }

  void Array(const Node& node) {
    ++i_;
    Space();
    for (std::size_t index = 0; ok_ && i_ < text_.size() && text_[i_] != ']'; ++index) {
      const auto child = node.children.find(std::to_string(index));
      if (child != node.children.end()) {
        Value(child->second);
      } else {
        Skip();
      }
      Space();
      if (!Eat(',') && !(i_ < text_.size() && text_[i_] == ']')) return Refuse();
      Space();
    }
    if (!Eat(']')) Refuse();
  }

  bool Eat(char c) {
    if (i_ >= text_.size() || text_[i_] != c) return false;
    ++i_;
    return true;
  }

  void Refuse() { ok_ = false; }

  // The string at i_, its escapes decoded.
  std::string Key() {
    std::string key;
    ++i_;
    while (i_ < text_.size() && text_[i_] != '"') {
      const char c = text_[i_++];
      if (c != '\\') {
        key += c;
        continue;
      }
      const char e = text_[i_++];
      switch (e) {
        case 'b':
          key += '\b';
          break;
        case 'f':
          key += '\f';
          break;
        case 'n':
          key += '\n';
          break;
        case 'r':
          key += '\r';
          break;
        case 't':
          key += '\t';
          break;
        case 'u': {
          char32_t unit = Hex4();
          if (unit >= 0xD800 && unit < 0xDC00 && text_.substr(i_, 2) == "\\u") {
            i_ += 2;
            const char32_t low = Hex4();
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          util::AppendRune(key, unit);
          break;
        }
        default:
          key += e;  // " \ /
      }
    }
    if (!Eat('"')) Refuse();
    return key;
  }

  char32_t Hex4() {
    char32_t value = 0;
    for (int n = 0; n < 4 && i_ < text_.size(); ++n, ++i_) {
      const char c = text_[i_];
      value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  }

  // Steps over the value at i_, its brackets matched.
  void Skip() {
    std::vector<char> closers;
    do {
      Space();
      if (i_ >= text_.size()) return Refuse();
      const char c = text_[i_];
      if (c == '"') {
        const std::size_t end = StringEnd(i_ + 1);
        if (end == std::string_view::npos) return Refuse();
        i_ = end + 1;
      } else if (c == '{' || c == '[') {
        closers.push_back(c == '{' ? '}' : ']');
        ++i_;
        continue;
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return Refuse();
        closers.pop_back();
        ++i_;
      } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        while (i_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[i_])) != 0 ||
                                     text_[i_] == '.' || text_[i_] == '+' || text_[i_] == '-')) {
          ++i_;
        }
      } else if (!closers.empty() && (c == ',' || c == ':')) {
        ++i_;
        continue;
      } else {
        return Refuse();
      }
    } while (!closers.empty());
  }

  // The offset of the quote that ends the string whose text starts at
  // `from`, or npos.
  std::size_t StringEnd(std::size_t from) const {
    for (;;) {
      const std::size_t quote = text_.find('"', from);
      if (quote == std::string_view::npos) return quote;
      std::size_t slashes = 0;
      while (quote - slashes > from && text_[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return quote;
      from = quote + 1;
    }
  }

  void Space() {
    while (i_ < text_.size() &&
           (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      ++i_;
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  bool ok_ = true;
  LineCounter lines_;
  Positions& out_;
};

class YamlParser {
 public:
  explicit YamlParser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) == 1;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~YamlParser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

class YamlEvent {
 public:
  yaml_event_t* get() { return &event_; }
  ~YamlEvent() { yaml_event_delete(&event_); }

 private:
  yaml_event_t event_{};
};

// One open mapping or sequence of the YAML walk: the node of the pointers
// it lies on (null when none goes there), and where in it the walk is.
struct Frame {
  const Node* node;
  bool mapping;
  bool atKey = true;           // a mapping's next node is a key
  const Node* next = nullptr;  // the node of the value after the key just read
  std::size_t index = 0;       // a sequence's next element
};

// The node that the value about to start lies on, given the open frames.
const Node* NodeOfNext(const std::vector<Frame>& frames, const Node& root) {
  if (frames.empty()) return &root;
  const Frame& frame = frames.back();
  if (frame.node == nullptr) return nullptr;
  if (frame.mapping) return frame.next;
  const auto child = frame.node->children.find(std::to_string(frame.index));
  return child == frame.node->children.end() ? nullptr : &child->second;
}

// The value just ended moves its frame on.
void Advance(std::vector<Frame>& frames) {
  if (frames.empty()) return;
  Frame& frame = frames.back();
  if (frame.mapping) {
    frame.atKey = true;
    frame.next = nullptr;
  } else {
    ++frame.index;
  }
}

void WalkYaml(std::string_view text, const Node& root, Positions& out) {
  YamlParser parser(text);
  if (!parser.ready()) return;
  std::vector<Frame> frames;
  bool started = false;  // the first document's root has begun
  for (;;) {
    YamlEvent event;
    if (yaml_parser_parse(parser.get(), event.get()) != 1) return;
    const yaml_event_t& e = *event.get();
    if (e.type == YAML_STREAM_END_EVENT || e.type == YAML_DOCUMENT_END_EVENT) return;
    if (e.type == YAML_MAPPING_END_EVENT || e.type == YAML_SEQUENCE_END_EVENT) {
      frames.pop_back();
      Advance(frames);
      continue;
    }
    const bool opens = e.type == YAML_MAPPING_START_EVENT || e.type == YAML_SEQUENCE_START_EVENT;
    if (!opens && e.type != YAML_SCALAR_EVENT && e.type != YAML_ALIAS_EVENT) continue;
    if (frames.empty() && started) return;
    started = true;
    if (!frames.empty() && frames.back().mapping && frames.back().atKey) {
      // A key: a scalar names the value that follows; any other key
      // (a mapping or sequence) is stepped over with nothing sought in it.
      Frame& frame = frames.back();
      frame.atKey = false;
      frame.next = nullptr;
      if (e.type == YAML_SCALAR_EVENT && frame.node != nullptr) {
        const std::string_view key(reinterpret_cast<const char*>(e.data.scalar.value),
                                   e.data.scalar.length);
        const auto child = frame.node->children.find(key);
        if (child != frame.node->children.end()) frame.next = &child->second;
      }
      if (opens) frames.push_back({.node = nullptr, .mapping = e.type == YAML_MAPPING_START_EVENT});
      continue;
    }
    const Node* node = NodeOfNext(frames, root);
    if (node != nullptr && !node->ends.empty()) {
      Record(*node,
             {static_cast<int>(e.start_mark.line) + 1, static_cast<int>(e.start_mark.column) + 1},
             out);
    }
    if (opens) {
      const bool deeper = node != nullptr && !node->children.empty();
      frames.push_back(
          {.node = deeper ? node : nullptr, .mapping = e.type == YAML_MAPPING_START_EVENT});
    } else {
      Advance(frames);
    }
  }
}

}  // namespace

std::vector<std::optional<TextPosition>> FindValuePositions(
    std::string_view text, const std::vector<std::vector<std::string>>& pointers) {
  Positions out(pointers.size());
  if (pointers.empty()) return out;
  const Node root = PointerTree(pointers);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    if (JsonWalk(text, out).Run(root)) return out;
    out.assign(pointers.size(), std::nullopt);
  }
  WalkYaml(text, root, out);
  return out;
}

}  // namespace oxtel::plugin::openapi
