// Locale detection from fuzzed environment values and the catalogue reader
// over fuzzed catalogue bytes, followed by translations through the result.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "plugin/i18n/detection/detection.h"
#include "plugin/i18n/i18n.h"
#include "plugin/i18n/translation_bundle.h"
#include "util/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxtel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Up to the first NUL: a locale value; after it: catalogue bytes.
  const auto split = text.find('\0');
  // Without a NUL, split is npos and substr yields the whole input as the locale, leaving the
  // catalogue empty. The bytes "de", NUL, "{}" give the locale "de" and the catalogue "{}".
  const std::string_view locale = text.substr(0, split);
  const std::string_view catalogue =
      split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);

  // One variable is set at a time, so each is read with the other two absent.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    plugin::i18n::SystemLocaleDetector detector(
        util::Environment({{variable, std::string(locale)}}));
    (void)detector.DetectLanguage();
    (void)detector.DetectLocale();
    (void)plugin::i18n::chooseLocale("", detector);
  }
  (void)plugin::i18n::supportedLocale(locale);
  (void)plugin::i18n::normailizeLocale(locale);
  (void)plugin::i18n::defaultLocaleForLang(locale);

  plugin::i18n::Bundle bundle;
  // The file name carries the locale, cut to 32 bytes to keep it short. Tfunc below is asked for
  // the same 32 bytes, so the lookup can match the file just added.
  const std::string fileName = std::string(locale.substr(0, 32)) + ".all.json";
  if (bundle.AddTranslationFile(fileName, catalogue)) {
    if (auto translate = bundle.Tfunc(locale.substr(0, 32)); translate) {
      // Translation runs once with values for placeholders and once with a null pointer for none.
      const plugin::i18n::TemplateData values{{"Name", "x"}, {"Space", std::string(locale)}};
      (void)(*translate)(locale, &values);
      (void)(*translate)("a", nullptr);
    }
  }
  (void)plugin::i18n::FillPlaceholders(catalogue, nullptr);
  return 0;
}
