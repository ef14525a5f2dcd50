// The help screen machinery: a fuzzed template rendered against a record
// shaped like the command help, and fuzzed text through the column aligner
// with fuzzed settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/cli/tabwriter.h"
#include "util/cli/template.h"

namespace {

using oxtel::util::cli::TemplateValue;

TemplateValue HelpRecord(std::string_view text) {
  const std::string part(text.substr(0, 16));
  TemplateValue flag = TemplateValue::Record({{"Name", "url"}, {"Usage", part}});
  return TemplateValue::Record({
      {"Name", "generate"},
      {"Usage", part},
      {"Aliases", TemplateValue::TextList({"g", part})},
      {"Empty", TemplateValue::List({})},
      {"Flags", TemplateValue::List({flag, flag})},
      {"Nested", TemplateValue::Record({{"Inner", TemplateValue::Record({{"Leaf", part}})}})},
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  (void)oxtel::util::cli::RenderTemplate(text, HelpRecord(text));
  // The settings the help screens use and their neighbours; widths stay small
  // so that the output stays proportional to the input.
  const int min_width = data[0] % 32;
  const int tab_width = data[1] % 16;
  const int padding = data[2] % 8;
  const char pad_char = (data[3] & 1) != 0 ? '\t' : static_cast<char>(' ' + data[3] % 64);
  (void)oxtel::util::cli::AlignColumns(text, min_width, tab_width, padding, pad_char);
  return 0;
}
