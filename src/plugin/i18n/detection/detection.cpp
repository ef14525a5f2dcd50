/*
 * Cuts and rewrites the platform's locale name into a tag, then cuts the language from that tag,
 * so an empty tag gives an empty language.
 */
#include "plugin/i18n/detection/detection.h"

#include <algorithm>

#include "util/os/locale.h"

namespace oxtel::plugin::i18n {

SystemLocaleDetector::SystemLocaleDetector(const util::Environment& env) : env_(env) {}

std::string SystemLocaleDetector::DetectLocale() {
  std::string value = util::os::UserLocaleName(env_);
  value = value.substr(0, value.find_first_of(".@"));
  // The suffix is already gone here, so "C.UTF-8" counts as "C".
  if (value == "C" || value == "POSIX") return "";
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

std::string SystemLocaleDetector::DetectLanguage() {
  const std::string locale = DetectLocale();
  return locale.substr(0, locale.find_first_of("-_"));
}

}  // namespace oxtel::plugin::i18n
