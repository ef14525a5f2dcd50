// A small text-template language for help screens. Supported actions:
//   {{.}}                 the current value ("dot")
//   {{.Field}}, {{.A.B}}  a field of a record value
//   {{with X}}...{{end}}  the body with dot = X, left out when X is empty
//   {{range X}}...{{end}} the body once per element of the list X
// where X is "." or a field reference. Everything outside {{ }} is copied
// unchanged, and values are written without any escaping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace oxtel::util::cli {

// A value to render: a text, a list of values or a record of named fields.
struct TemplateValue {
  enum class Kind { kText, kList, kRecord };
  struct Field;

  Kind kind = Kind::kText;
  std::string text;                  // kText
  std::vector<TemplateValue> items;  // kList
  std::vector<Field> fields;         // kRecord, looked up by exact name

  TemplateValue();
  // Texts convert implicitly so records read naturally at the call site.
  TemplateValue(std::string value);  // NOLINT(google-explicit-constructor)
  TemplateValue(const char* value);  // NOLINT(google-explicit-constructor)

  static TemplateValue List(std::vector<TemplateValue> items);
  static TemplateValue TextList(const std::vector<std::string>& texts);
  static TemplateValue Record(std::vector<Field> fields);

  // False for an empty text and an empty list; records are never empty.
  // This is what decides whether a {{with}} body is shown.
  bool Truthy() const;
  // The field named `name` of a record; nullptr when absent or not a record.
  const TemplateValue* Find(std::string_view name) const;
};

struct TemplateValue::Field {
  std::string name;
  TemplateValue value;
};

// Renders `templ` with `dot` as the starting value. A list is written as
// "[" + elements separated by blanks + "]"; a record cannot be written.
// Errors (finished texts naming the template line): an unclosed "{{", an
// {{end}} without block, a block without {{end}}, an action outside the
// subset, a field missing from a record or looked up in a text or list,
// {{range}} over something other than a list, writing a record.
Result<std::string> RenderTemplate(std::string_view templ, const TemplateValue& dot);

}  // namespace oxtel::util::cli
