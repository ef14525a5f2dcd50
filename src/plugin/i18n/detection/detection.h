// Finding out which language the user speaks, from the platform.
#pragma once

#include <string>

#include "util/environment.h"

namespace oxtel::plugin::i18n {

// A source of the user's language and locale. Both answers are empty text
// when the platform cannot tell.
class Detector {
 public:
  virtual ~Detector() = default;
  // The language code, for example "en": the locale tag up to its first "-"
  // or "_".
  virtual std::string DetectLanguage() = 0;
  // The locale tag with "-" between its parts, for example "en-US".
  virtual std::string DetectLocale() = 0;
};

// The detector used by the program. It takes the user's locale name from
// the system (util/os/locale.h: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty in the environment snapshot it was given, which
// it copies; on Windows, when none is, the user's default locale), drops any ".encoding" and
// "@modifier", and writes "_" as "-" ("fr_CA.UTF-8" gives "fr-CA"). "C" and
// "POSIX" name no language, so detection fails for them.
class SystemLocaleDetector : public Detector {
 public:
  explicit SystemLocaleDetector(const util::Environment& env);

  std::string DetectLanguage() override;
  std::string DetectLocale() override;

 private:
  util::Environment env_;
};

}  // namespace oxtel::plugin::i18n
