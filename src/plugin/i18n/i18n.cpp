/*
 * Init chooses one locale, builds its asset key and wraps the catalogue found there in a function,
 * which start-up stores in T. Later translations go through T and do no locale work. A message
 * without a translation comes out as its id, so ids double as fallback text.
 */
#include "plugin/i18n/i18n.h"

#include <filesystem>

#include "plugin/resources/i18n_resources.h"
#include "util/strings.h"

namespace oxtel::plugin::i18n {

Translation T;

const std::vector<std::string> SUPPORTED_LOCALES = {
    "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JA", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant",
};

namespace {

constexpr std::string_view kFallbackLocale = "en_US";

// Joined with the platform's separator; the store accepts either separator.
std::string resourcePath() {
  return (std::filesystem::path("plugin") / "i18n" / "resources").string();
}

std::string assetName(std::string_view locale) { return std::string(locale) + ".all.json"; }

std::string assetKey(std::string_view locale) {
  return (std::filesystem::path(resourcePath()) / assetName(locale)).string();
}

}  // namespace

std::string Translation::operator()(std::string_view id) const {
  return function_ ? function_(id, nullptr) : std::string(id);
}

std::string Translation::operator()(std::string_view id, const TemplateData& data) const {
  return function_ ? function_(id, &data) : std::string(id);
}

void Translation::Set(TranslateFunc function) { function_ = std::move(function); }

std::string normailizeLocale(std::string_view locale) {
  return util::ToLowerAscii(util::ReplaceFirst(locale, "-", "_"));
}

std::string supportedLocale(std::string_view locale) {
  const std::string normalized = normailizeLocale(locale);
  for (const std::string& supported : SUPPORTED_LOCALES) {
    // Returns the table's own spelling, since it becomes part of the asset key: "pt-br" gives
    // "pt_BR".
    if (util::EqualFoldAscii(supported, normalized)) return supported;
  }
  // These regions have no table entry. Without this step "zh_tw" would fall through to the
  // language "zh" and end as "zh_Hans".
  if (normalized == "zh_cn" || normalized == "zh_sg") return "zh_Hans";
  if (normalized == "zh_hk" || normalized == "zh_tw") return "zh_Hant";
  return "";
}

std::string defaultLocaleForLang(std::string_view lang) {
  if (lang.empty()) return "";
  const std::string lowered = util::ToLowerAscii(lang);
  for (const std::string& supported : SUPPORTED_LOCALES) {
    if (std::string_view(supported).substr(0, 2) == lowered) return supported;
  }
  return "";
}

std::string chooseLocale(std::string_view userLocale, Detector& detector) {
  // A configured locale is neither normalised nor checked here; Init handles one without a
  // catalogue.
  if (!userLocale.empty()) return std::string(userLocale);
  // With "fr-CA" detected, "fr_ca" matches no entry, so the language "fr" is tried next and gives
  // "fr_FR".
  std::string locale = supportedLocale(detector.DetectLocale());
  if (locale.empty()) locale = defaultLocaleForLang(detector.DetectLanguage());
  if (locale.empty()) locale = kFallbackLocale;
  return locale;
}

util::Status loadFromAsset(std::string_view locale, Bundle& bundle) {
  OXTEL_TRY_ASSIGN(auto bytes, resources::Asset(assetKey(locale)));
  return bundle.AddTranslationFile(assetName(locale), bytes);
}

util::Status loadFromAsset(std::string_view locale) {
  Bundle bundle;
  return loadFromAsset(locale, bundle);
}

util::Result<TranslateFunc> initWithLocale(std::string_view locale) {
  OXTEL_TRY_ASSIGN(auto catalogue, resources::Catalogue(assetKey(locale)));
  // The closure keeps its own catalogue object, because the local one ends with this call.
  return TranslateFunc([table = catalogue](std::string_view id, const TemplateData* data) {
    const auto translation = table.Find(id);
    if (!translation) return std::string(id);
    return TranslateEntry(id, *translation, data);
  });
}

TranslateFunc Init(std::string_view userLocale, Detector& detector) {
  const std::string locale = chooseLocale(userLocale, detector);
  if (auto function = initWithLocale(locale)) return *std::move(function);
  // Only a configured locale can miss its catalogue; speak English then.
  if (auto function = initWithLocale(kFallbackLocale)) return *std::move(function);
  // Reached only when the en_US catalogue cannot be had either; placeholders in the ids then stay
  // unfilled.
  return [](std::string_view id, const TemplateData*) { return std::string(id); };
}

std::string TranslateMessage(std::string_view id, const TemplateData& data) {
  std::string text = T(id, data);
  // Equal text usually means there was no entry. For the id "Open {{.File}}" with File "a.yml", T
  // gives the id back and this turns it into "Open a.yml".
  if (text == id) return FillPlaceholders(id, &data);
  return text;
}

}  // namespace oxtel::plugin::i18n
