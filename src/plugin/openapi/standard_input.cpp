/*
 * Reads a whole OpenAPI document from a stream into memory and returns it with its content type.
 * Failures are told apart in order: read error, size, blank input, then unknown syntax.
 */
#include "plugin/openapi/standard_input.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"
#include "util/strings.h"

namespace oxtel::plugin::openapi {

using i18n::T;

util::Result<LocalSpec> readSpecFromStandardInput(std::istream& in) {
  std::string text;
  char buffer[64 * 1024];
  // Cleared so that an older error is not reported as the cause of a failed read.
  errno = 0;
  // A text of exactly the limit is read once more to learn whether anything follows; the overshoot
  // is at most one buffer.
  while (text.size() <= kMaxLocalDocumentBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after the append, because a short final read sets the fail state yet still delivers
    // bytes.
    if (!in) break;
  }
  if (in.bad()) {
    const int error = errno != 0 ? errno : EIO;
    return util::Fail(T("Unable to read the OpenAPI definition from standard input: {{.Error}}",
                        {{"Error", util::ToLowerAscii(std::strerror(error))}}));
  }
  if (text.size() > kMaxLocalDocumentBytes) {
    return util::Fail(T("The OpenAPI definition on standard input is larger than {{.Size}}.",
                        {{"Size", sizeText(kMaxLocalDocumentBytes)}}));
  }
  if (util::TrimSpace(text).empty()) {
    return util::Fail(T("No OpenAPI definition was read from standard input: the input is empty."));
  }
  if (isJSON(text)) return LocalSpec{std::move(text), std::string(kJsonContentType)};
  if (isYaml(text)) return LocalSpec{std::move(text), std::string(kYamlContentType)};
  return util::Fail(T("The OpenAPI definition on standard input is neither JSON nor YAML."));
}

}  // namespace oxtel::plugin::openapi
