#include "plugin/i18n/detection/detection.h"

#include <algorithm>

namespace oxtel::plugin::i18n {

SystemLocaleDetector::SystemLocaleDetector(const util::Environment& env) : env_(env) {}

std::string SystemLocaleDetector::DetectLocale() {
  // The order in which the C library itself decides the language of messages.
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = env_.Value(name);
    if (!value.empty()) break;
  }
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return "";
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

std::string SystemLocaleDetector::DetectLanguage() {
  const std::string locale = DetectLocale();
  return locale.substr(0, locale.find_first_of("-_"));
}

}  // namespace oxtel::plugin::i18n
