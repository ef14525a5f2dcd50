/*
 * Checks which locale is picked from a configured name or a detected tag, and what the translate
 * function built for it answers. A detector with a fixed tag replaces the system's, so results do
 * not vary with the machine. Init takes the configured name, empty meaning detect, and yields a
 * function called with an id and a pointer to data, which may be null. Translation wraps such a
 * function and can swap it.
 */
#include "plugin/i18n/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace oxtel::plugin::i18n {
namespace {

// Answers with a fixed tag, as the platform would; counts the questions.
class FixedDetector : public Detector {
 public:
  explicit FixedDetector(std::string tag) : tag_(std::move(tag)) {}
  std::string DetectLanguage() override {
    ++language_calls;
    // Without a separator find_first_of gives npos, so the whole tag is the language: "zh-Hans-CN"
    // gives "zh", "fil" stays "fil".
    return tag_.substr(0, tag_.find_first_of("-_"));
  }
  std::string DetectLocale() override { return tag_; }
  int language_calls = 0;

 private:
  std::string tag_;
};

TEST(I18nTest, ChoosesTheLocaleFromTheDetectedTag) {
  // Case and separator do not matter in a tag. A region without its own locale falls to its
  // language, so pt-PT gives pt_BR, and a language without one, such as nl, ends at en_US. Chinese
  // depends on the region too: TW and HK give zh_Hant.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en_US"},     {"fr-CA", "fr_FR"},        {"ja-JP", "ja_JA"}, {"pt-PT", "pt_BR"},
      {"zh-TW", "zh_Hant"},   {"zh-CN", "zh_Hans"},      {"nl-NL", "en_US"}, {"zh-HK", "zh_Hant"},
      {"zh-SG", "zh_Hans"},   {"zh-Hans-CN", "zh_Hans"}, {"fil", "en_US"},   {"", "en_US"},
      {"ZH-hant", "zh_Hant"}, {"DE", "de_DE"},           {"ko_KR", "ko_KR"},
  };
  for (const auto& [tag, locale] : cases) {
    FixedDetector detector(tag);
    EXPECT_EQ(chooseLocale("", detector), locale) << tag;
  }
}

TEST(I18nTest, ConfiguredLocaleIsUsedAsStored) {
  FixedDetector detector("de-DE");
  for (const char* configured : {"pt_BR", "fr-FR", "xx"}) {
    EXPECT_EQ(chooseLocale(configured, detector), configured);
  }
  // One detector serves all three names, so a question about the language for any of them would
  // show here.
  EXPECT_EQ(detector.language_calls, 0);
}

TEST(I18nTest, PortugueseSpeaksEnglishButForTheHelpHeadings) {
  FixedDetector detector("en-US");
  const TranslateFunc t = Init("pt_BR", detector);
  EXPECT_EQ(t("USAGE:", nullptr), "USO:");
  // The literal is split because a hex escape takes every hex digit after it: the E would join
  // \x95.
  EXPECT_EQ(t("OPTIONS:", nullptr),
            "OP\xc3\x87\xc3\x95"
            "ES:");
  EXPECT_EQ(t("NAME:", nullptr), "NOME:");
  EXPECT_EQ(t("ALIAS:", nullptr), "APELIDO:");
  EXPECT_EQ(t("NAME", nullptr), "NAME");
  EXPECT_EQ(t("Incorrect Usage.\n", nullptr), "Incorrect Usage.\n");
}

TEST(I18nTest, ALocaleWithoutCatalogueStillYieldsAWorkingTranslation) {
  const auto missing = initWithLocale("fr-FR");
  ASSERT_FALSE(missing.has_value());
  // The name is joined with the system's separator, and shown so.
  const auto asset = [](const std::string& name) {
    // On Windows the separator is a wchar_t, hence the cast; it is ASCII on either system, so
    // nothing is lost.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    return "Asset plugin" + separator + "i18n" + separator + "resources" + separator + name +
           " not found";
  };
  EXPECT_EQ(missing.error().message, asset("fr-FR.all.json"));
  EXPECT_EQ(loadFromAsset("pt_br").error().message, asset("pt_br.all.json"));
  EXPECT_TRUE(loadFromAsset("zh_Hant").has_value());

  for (const char* configured : {"fr-FR", "pt_br", "nl_NL"}) {
    // The detector offers Portuguese so that falling back to detection would show as "USO:". The
    // filled {{.Space}} below shows that a catalogue is in use, since the bare identity leaves
    // placeholders alone.
    FixedDetector detector("pt-BR");
    const TranslateFunc t = Init(configured, detector);
    ASSERT_TRUE(t) << configured;
    EXPECT_EQ(t("USAGE:", nullptr), "USAGE:") << configured;
    const TemplateData data = {{"Space", "dev"}};
    EXPECT_EQ(t("Getting apps from {{.Space}}", &data), "Getting apps from dev") << configured;
  }
}

TEST(I18nTest, PlaceholdersUseTheirExactKeys) {
  FixedDetector detector("");
  const TranslateFunc t = Init("", detector);
  // Two keys differ in case alone, so a lookup that folds case would give both messages the same
  // value.
  const TemplateData data = {{"ERROR", "upper"}, {"Error", "mixed"}, {"Space", "dev"}};
  const std::pair<const char*, const char*> cases[] = {
      {"An unexpected error occurred.\nError: {{.ERROR}}",
       "An unexpected error occurred.\nError: upper"},
      {"An unexpected error occurred.\nError: {{.Error}}",
       "An unexpected error occurred.\nError: mixed"},
      {"Not logged in. Use '{{.Command}}' to log in.", "Not logged in. Use '' to log in."},
      // A result left empty by a missing value falls back to the id.
      {"{{.MESSAGE}}", "{{.MESSAGE}}"},
      // Ids without an entry come back unchanged, placeholders included.
      {"Getting apps in {{.Space}}", "Getting apps in {{.Space}}"},
      {"Swift server", "Swift server"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(t(id, &data), expected) << id;
}

TEST(I18nTest, TranslationIsTheIdentityUntilSet) {
  Translation translation;
  const TemplateData data = {{"Space", "dev"}};
  EXPECT_EQ(translation("Getting apps from {{.Space}}"), "Getting apps from {{.Space}}");
  EXPECT_EQ(translation("Getting apps from {{.Space}}", data), "Getting apps from {{.Space}}");

  FixedDetector detector("pt-BR");
  translation.Set(Init("", detector));
  EXPECT_EQ(translation("USAGE:"), "USO:");
  EXPECT_EQ(translation("Getting apps from {{.Space}}", data), "Getting apps from dev");

  // An empty function brings the identity back, so later calls still work.
  translation.Set(TranslateFunc());
  EXPECT_EQ(translation("USAGE:"), "USAGE:");
}

TEST(I18nTest, LocaleNameHelpers) {
  // Just the first hyphen becomes an underscore; the one before CN stays.
  EXPECT_EQ(normailizeLocale("zh-Hans-CN"), "zh_hans-cn");
  EXPECT_EQ(normailizeLocale("EN_us"), "en_us");
  EXPECT_EQ(supportedLocale("ZH_hant"), "zh_Hant");
  EXPECT_EQ(supportedLocale("zh_Hans_CN"), "");
  EXPECT_EQ(supportedLocale(""), "");
  EXPECT_EQ(defaultLocaleForLang("ZH"), "zh_Hans");
  EXPECT_EQ(defaultLocaleForLang("j"), "");
  EXPECT_EQ(defaultLocaleForLang("fil"), "");
  EXPECT_EQ(defaultLocaleForLang(""), "");
  EXPECT_EQ(SUPPORTED_LOCALES.size(), 10u);
}

}  // namespace
}  // namespace oxtel::plugin::i18n
