/*
 * Builds one translated message for a failed read, write or removal, with path and reason filled
 * in as named values; system errors have their first letter raised, while a read failure shows its
 * reason as given.
 */
#include "plugin/archive/failures.h"

#include <zip.h>

#include "plugin/i18n/i18n.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

Failure ReadFailure(const std::string& archive, const std::string& reason) {
  return util::Fail(i18n::TranslateMessage("Cannot read the archive {{.FILE}}: {{.Error}}",
                                           {{"FILE", archive}, {"Error", reason}}));
}

Failure WriteFailure(const std::string& path, const util::os::Error& error) {
  return util::Fail(i18n::TranslateMessage("Cannot write {{.FILE}}: {{.Error}}",
                                           {{"FILE", path}, {"Error", CapitalisedText(error)}}));
}

Failure RemoveFailure(const std::string& path, const util::os::Error& error) {
  return util::Fail(i18n::TranslateMessage("Cannot remove {{.FILE}}: {{.Error}}",
                                           {{"FILE", path}, {"Error", CapitalisedText(error)}}));
}

std::string CapitalisedText(const util::os::Error& error) {
  std::string text = error.text;
  // Only an ASCII letter changes, whatever the locale; empty text stays empty.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied before zip_error_fini, which frees what the returned pointer may refer to.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace oxtel::plugin::archive
