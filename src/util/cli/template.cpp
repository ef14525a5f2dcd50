#include "util/cli/template.h"

#include <utility>

#include "util/strings.h"

namespace oxtel::util::cli {

TemplateValue::TemplateValue() = default;
TemplateValue::TemplateValue(std::string value) : text(std::move(value)) {}
// Needed beside the string constructor because a literal would otherwise take two user-defined
// conversions, and C++ applies only one implicitly. `value` must not be null.
TemplateValue::TemplateValue(const char* value) : text(value) {}

TemplateValue TemplateValue::List(std::vector<TemplateValue> items) {
  TemplateValue list;
  list.kind = Kind::kList;
  list.items = std::move(items);
  return list;
}

TemplateValue TemplateValue::TextList(const std::vector<std::string>& texts) {
  // The range constructor converts each string through the implicit text constructor.
  return List(std::vector<TemplateValue>(texts.begin(), texts.end()));
}

TemplateValue TemplateValue::Record(std::vector<Field> fields) {
  TemplateValue record;
  record.kind = Kind::kRecord;
  record.fields = std::move(fields);
  return record;
}

bool TemplateValue::Truthy() const {
  switch (kind) {
    case Kind::kText:
      return !text.empty();
    case Kind::kList:
      return !items.empty();
    case Kind::kRecord:
      return true;
  }
  return false;
}

const TemplateValue* TemplateValue::Find(std::string_view name) const {
  if (kind != Kind::kRecord) return nullptr;
  for (const Field& field : fields) {
    // The first of several fields with the same name wins. The pointer refers into this record and
    // is valid only as long as its fields are left alone.
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

namespace {

// A parsed template: literal text, a value to write, or a block.
struct Node {
  enum class Type { kText, kPrint, kWith, kRange };
  Type type = Type::kText;
  // The line on which the text or action starts, counted from 1.
  int line = 1;
  std::string text{};               // kText
  std::vector<std::string> path{};  // kPrint, kWith, kRange; empty means dot
  std::vector<Node> body{};         // kWith, kRange
};

std::string Located(int line, std::string_view message) {
  return "template: line " + std::to_string(line) + ": " + std::string(message);
}

bool IsIdentifierChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

// "." or ".A.B" as a field path; false for anything else.
bool ParsePath(std::string_view text, std::vector<std::string>& path) {
  // Cleared first, so that "." leaves the empty path that stands for dot. After a false return the
  // path may hold leftover names.
  path.clear();
  if (text == ".") return true;
  if (!text.starts_with('.')) return false;
  path = Split(text.substr(1), ".");
  for (const std::string& name : path) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (!IsIdentifierChar(name[i], i == 0)) return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view templ) : templ_(templ) {}

  Result<std::vector<Node>> Parse() {
    std::vector<Node> nodes;
    OXTEL_TRY(ParseList(nodes, nullptr));
    return nodes;
  }

 private:
  // Parses into `nodes` until an {{end}} (when `opener` names the open block)
  // or the end of the template (when it is null).
  Status ParseList(std::vector<Node>& nodes, const Node* opener) {
    while (pos_ < templ_.size()) {
      const std::size_t open = templ_.find("{{", pos_);
      const std::size_t text_end = open == std::string_view::npos ? templ_.size() : open;
      // Adjacent actions such as "{{.A}}{{.B}}" have no text between them and get no empty node.
      if (text_end > pos_) {
        Node text{.type = Node::Type::kText, .line = line_};
        text.text = std::string(templ_.substr(pos_, text_end - pos_));
        // Must follow the copy above, which still needs the old position and line.
        Advance(text_end);
        nodes.push_back(std::move(text));
      }
      if (open == std::string_view::npos) break;

      // Saved before the position moves on, so an action spread over several lines is reported
      // where it opens.
      const int action_line = line_;
      const std::size_t close = templ_.find("}}", open + 2);
      if (close == std::string_view::npos) return Fail(Located(action_line, "unclosed action"));
      // For "{{ .A }}", open is 0 and close is 6, which gives the 4 characters " .A ".
      const std::string_view raw = templ_.substr(open + 2, close - open - 2);
      const std::string_view action = TrimSpace(raw);
      Advance(close + 2);

      // The position is already past the action, so the caller that opened the block continues
      // right behind its {{end}}.
      if (action == "end") {
        if (opener == nullptr) return Fail(Located(action_line, "unexpected {{end}}"));
        return {};
      }
      Node node{.line = action_line};
      std::string_view operand = action;
      if (StartsWithKeyword(action, "with")) {
        node.type = Node::Type::kWith;
        operand = TrimSpace(action.substr(4));
      } else if (StartsWithKeyword(action, "range")) {
        node.type = Node::Type::kRange;
        operand = TrimSpace(action.substr(5));
      } else {
        node.type = Node::Type::kPrint;
      }
      // This also refuses a bare {{with}} or {{range}}, whose operand is empty and so not a path.
      if (!ParsePath(operand, node.path)) {
        return Fail(Located(action_line, "unknown action {{" + std::string(raw) + "}}"));
      }
      if (node.type != Node::Type::kPrint) {
        // The nested call consumes the text up to the matching {{end}}. It keeps a pointer to
        // `node`, which is moved into the list only after the call returns.
        auto body = ParseList(node.body, &node);
        if (!body) return body;
      }
      nodes.push_back(std::move(node));
    }
    // The template ran out inside a block. The innermost call gets here first, so with several
    // open blocks the innermost one is named.
    if (opener != nullptr) {
      const char* name = opener->type == Node::Type::kWith ? "{{with}}" : "{{range}}";
      return Fail(Located(opener->line, std::string("unclosed ") + name));
    }
    return {};
  }

  // The keyword must end the action or be followed by a blank, so "within" is not taken for
  // "with".
  static bool StartsWithKeyword(std::string_view action, std::string_view keyword) {
    if (!action.starts_with(keyword)) return false;
    if (action.size() == keyword.size()) return true;
    const char next = action[keyword.size()];
    return next == ' ' || next == '\t' || next == '\n' || next == '\r';
  }

  void Advance(std::size_t to) {
    // The position changes only here, which keeps the line number in step with it.
    for (; pos_ < to; ++pos_) {
      if (templ_[pos_] == '\n') ++line_;
    }
  }

  std::string_view templ_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

Result<const TemplateValue*> Resolve(const Node& node, const TemplateValue& dot) {
  // An empty path skips the loop and yields dot itself. The result points into the tree under
  // `dot`; nothing is copied.
  const TemplateValue* value = &dot;
  for (const std::string& name : node.path) {
    if (value->kind == TemplateValue::Kind::kText) {
      return Fail(Located(node.line, "can't evaluate field " + name + " in a text"));
    }
    if (value->kind == TemplateValue::Kind::kList) {
      return Fail(Located(node.line, "can't evaluate field " + name + " in a list"));
    }
    value = value->Find(name);
    // Texts and lists were refused above, so null can only mean that the record lacks the field.
    if (value == nullptr) return Fail(Located(node.line, "unknown field " + Quote(name)));
  }
  return value;
}

Status Write(const TemplateValue& value, int line, std::string& out) {
  switch (value.kind) {
    case TemplateValue::Kind::kText:
      out += value.text;
      return {};
    case TemplateValue::Kind::kList: {
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ' ';
        // Lists nest in the output: a list of "a" and a list of "b" and "c" is written as [a [b
        // c]]. A record at any depth fails the whole write.
        if (auto written = Write(value.items[i], line, out); !written) return written;
      }
      out += ']';
      return {};
    }
    case TemplateValue::Kind::kRecord:
      break;
  }
  return Fail(Located(line, "can't write a record"));
}

Status Execute(const std::vector<Node>& nodes, const TemplateValue& dot, std::string& out) {
  for (const Node& node : nodes) {
    if (node.type == Node::Type::kText) {
      out += node.text;
      continue;
    }
    OXTEL_TRY_ASSIGN(auto value, Resolve(node, dot));
    const TemplateValue& target = *value;
    switch (node.type) {
      case Node::Type::kPrint:
        if (auto written = Write(target, node.line, out); !written) return written;
        break;
      case Node::Type::kWith:
        if (target.Truthy()) {
          if (auto body = Execute(node.body, target, out); !body) return body;
        }
        break;
      case Node::Type::kRange:
        if (target.kind != TemplateValue::Kind::kList) {
          return Fail(Located(node.line, "range can't iterate over a text or record"));
        }
        for (const TemplateValue& item : target.items) {
          if (auto body = Execute(node.body, item, out); !body) return body;
        }
        break;
      case Node::Type::kText:
        break;
    }
  }
  return {};
}

}  // namespace

Result<std::string> RenderTemplate(std::string_view templ, const TemplateValue& dot) {
  OXTEL_TRY_ASSIGN(auto nodes, Parser(templ).Parse());
  std::string out;
  OXTEL_TRY(Execute(nodes, dot, out));
  return out;
}

}  // namespace oxtel::util::cli
