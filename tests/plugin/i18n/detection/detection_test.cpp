#include "plugin/i18n/detection/detection.h"

#include <gtest/gtest.h>

#include <map>

namespace oxtel::plugin::i18n {
namespace {

// Empty locale and language stand for a failed detection.
struct DetectionCase {
  std::map<std::string, std::string, std::less<>> env;
  std::string locale;
  std::string language;
};

TEST(DetectionTest, ReadsTheMessageLocaleFromTheEnvironment) {
  const DetectionCase cases[] = {
      {{{"LANG", "fr_CA.UTF-8"}}, "fr-CA", "fr"},
      {{{"LANG", "de_DE.ISO-8859-15@euro"}}, "de-DE", "de"},
      {{{"LANG", "ca_ES@valencia"}}, "ca-ES", "ca"},
      {{{"LANG", "fil_PH"}}, "fil-PH", "fil"},
      {{{"LANG", "ja"}}, "ja", "ja"},
      // LC_ALL overrides LC_MESSAGES, which overrides LANG; empty values do not count.
      {{{"LC_ALL", "pt_BR"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "it_IT"}}, "pt-BR", "pt"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "it_IT"}}, "ko-KR", "ko"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "it_IT"}}, "it-IT", "it"},
      // The C locale names no language: detection fails.
      {{{"LANG", "C"}}, "", ""},
      {{{"LANG", "C.UTF-8"}}, "", ""},
      {{{"LC_ALL", "POSIX"}, {"LANG", "en_US"}}, "", ""},
      // (No variable at all: detection_posix_test.cpp; Windows then asks the
      // user's default locale.)
  };
  for (const auto& c : cases) {
    SystemLocaleDetector detector{util::Environment(c.env)};
    const std::string shown = c.env.empty() ? "(none)" : c.env.begin()->second;
    EXPECT_EQ(detector.DetectLocale(), c.locale) << shown;
    EXPECT_EQ(detector.DetectLanguage(), c.language) << shown;
  }
}

TEST(DetectionTest, KeepsItsOwnCopyOfTheEnvironment) {
  util::Environment env;
  env.Set("LANG", "es_ES");
  SystemLocaleDetector detector(env);
  // Were the environment held by reference, this change would show up as "de-DE" below.
  env.Set("LANG", "de_DE");
  EXPECT_EQ(detector.DetectLocale(), "es-ES");
}

}  // namespace
}  // namespace oxtel::plugin::i18n
