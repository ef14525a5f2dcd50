#include "plugin/openapi/standard_input.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"
#include "util/os/error.h"
#include "util/strings.h"

namespace oxtel::plugin::openapi {

using i18n::T;

namespace {

// Room in `text` for `more` bytes, where `text` holds at most `most` bytes:
// the capacity doubles, and takes `most` at once when one more doubling
// would pass half of it. The last copy then moves at most half of `most`, and
// the text never holds more room than `most`.
void makeRoom(std::string& text, std::size_t more, std::size_t most) {
  const std::size_t needed = text.size() + more;
  if (needed <= text.capacity()) return;
  std::size_t next = std::max(needed, 2 * text.capacity());
  if (next > most / 2) next = most;
  text.reserve(next);
}

}  // namespace

util::Result<LocalSpec> readSpecFromStandardInput(std::istream& in, std::size_t max_bytes) {
  std::string text;
  char buffer[64 * 1024];
  errno = 0;
  // One byte past the limit tells that the input is too large.
  const std::size_t most = max_bytes + 1;
  while (text.size() < most) {
    in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, most - text.size())));
    const auto got = static_cast<std::size_t>(in.gcount());
    makeRoom(text, got, most);
    text.append(buffer, got);
    if (!in) break;
  }
  if (in.bad()) {
    const int error = errno != 0 ? errno : EIO;
    return util::Fail(T("Unable to read the OpenAPI definition from standard input: {{.Error}}",
                        {{"Error", util::os::ErrorFromNumber(error).text}}));
  }
  if (text.size() > max_bytes) {
    return util::Fail(T("The OpenAPI definition on standard input is larger than {{.Size}}.",
                        {{"Size", sizeText(max_bytes)}}));
  }
  if (util::TrimSpace(text).empty()) {
    return util::Fail(T("No OpenAPI definition was read from standard input: the input is empty."));
  }
  if (isJSON(text)) return LocalSpec{std::move(text), std::string(kJsonContentType)};
  if (isYaml(text)) return LocalSpec{std::move(text), std::string(kYamlContentType)};
  return util::Fail(T("The OpenAPI definition on standard input is neither JSON nor YAML."));
}

}  // namespace oxtel::plugin::openapi
