// The language the plugin speaks: choosing the locale once at start-up,
// taking its catalogue from the embedded store and publishing `T`, through
// which every user-visible text passes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/i18n/detection/detection.h"
#include "plugin/i18n/translation_bundle.h"
#include "util/result.h"

namespace oxtel::plugin::i18n {

// The process-wide translation function: T("id") or T("id", {{"Space", "dev"}}).
// Until Set is called it returns ids unchanged.
// Thread safety: Set runs during start-up, before other threads exist (a new
// in-process run of the program may set it again); calls are read-only.
class Translation {
 public:
  std::string operator()(std::string_view id) const;
  std::string operator()(std::string_view id, const TemplateData& data) const;
  // An empty `function` restores the identity.
  void Set(TranslateFunc function);

 private:
  TranslateFunc function_;
};

extern Translation T;

// The locales with an embedded catalogue; the order decides the look-ups of
// supportedLocale and defaultLocaleForLang.
extern const std::vector<std::string> SUPPORTED_LOCALES;

// T for messages that may have no catalogue entry yet: T returns such an id
// unchanged, placeholders included, so here they are filled in from `data`.
std::string TranslateMessage(std::string_view id, const TemplateData& data);

// The locale to speak: `userLocale` exactly as stored when not empty;
// otherwise the detected locale if supported, else the default locale of the
// detected language, else "en_US". The detector is asked only as needed.
std::string chooseLocale(std::string_view userLocale, Detector& detector);

// The translation function for chooseLocale(userLocale, detector).
// `userLocale` is the host configuration's Locale (the caller reads it).
// Never fails: a configured locale without a catalogue falls back to en_US
// so that `T` always works. Each call uses a registry of its own.
TranslateFunc Init(std::string_view userLocale, Detector& detector);

// The translation function over the catalogue of `locale` (spelled exactly
// as the store names it), as a registry holding only that catalogue would
// give it. It translates from the store's decoded table, so nothing is
// decompressed or parsed. Error: the store's "Asset ... not found".
util::Result<TranslateFunc> initWithLocale(std::string_view locale);

// Fetches the file "<locale>.all.json" from the embedded store and registers
// it with `bundle` under that file name. The store's error is returned
// unchanged.
util::Status loadFromAsset(std::string_view locale, Bundle& bundle);
// The same into a registry of its own that is then dropped: tells whether
// `locale` has a usable catalogue.
util::Status loadFromAsset(std::string_view locale);

// The entry of SUPPORTED_LOCALES equal to normailizeLocale(locale) without
// regard to case; zh_cn/zh_sg give "zh_Hans" and zh_hk/zh_tw "zh_Hant";
// otherwise empty text.
std::string supportedLocale(std::string_view locale);
// `locale` with its first "-" (only the first) replaced by "_", lowered.
std::string normailizeLocale(std::string_view locale);
// The first entry of SUPPORTED_LOCALES whose first two characters equal the
// lowered `lang` (so only two-letter codes match; "zh" gives "zh_Hans");
// empty text for an empty or unknown `lang`.
std::string defaultLocaleForLang(std::string_view lang);

}  // namespace oxtel::plugin::i18n
