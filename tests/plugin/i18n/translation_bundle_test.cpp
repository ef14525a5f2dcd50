/*
 * Checks how catalogue files become translate functions. AddTranslationFile takes a file name and
 * its JSON bytes, reads the language from the name and stores the entries; Tfunc then looks a
 * locale up and returns its function or an error. The function maps an id to its text and fills
 * the placeholders from the data, which may be null. Most tests share one catalogue whose entries
 * each exercise a different rule.
 */
#include "plugin/i18n/translation_bundle.h"

#include <gtest/gtest.h>

namespace oxtel::plugin::i18n {
namespace {

constexpr std::string_view kCatalogue = R"([
  {"id": "Hello", "translation": "Ol\u00e1"},
  {"id": "Hi {{.Name}}", "translation": "Oi {{.Name}}, {{.name}}!"},
  {"id": "Braces {{.X}}", "translation": "{{ .X }} {{.X {{.}} {{.X}}"},
  {"id": "Empty", "translation": ""},
  {"id": "Only {{.Gone}}", "translation": "{{.Gone}}"},
  {"id": "Plain", "translation": "No placeholders {.X}"}
])";

// The bundle is destroyed on return, so callers also prove that a function keeps working without
// the bundle it came from.
TranslateFunc Registered(std::string_view file, std::string_view locale) {
  Bundle bundle;
  const auto added = bundle.AddTranslationFile(file, kCatalogue);
  EXPECT_TRUE(added.has_value()) << added.error().message;
  auto function = bundle.Tfunc(locale);
  EXPECT_TRUE(function.has_value()) << function.error().message;
  // A failed lookup yields an empty function, which callers must test before calling.
  return function.value_or(TranslateFunc());
}

TEST(BundleTest, FilesAreFiledByTheLanguageBeforeTheFirstDot) {
  for (const auto& [file, locale] : std::initializer_list<std::pair<const char*, const char*>>{
           {"pt_BR.all.json", "pt_BR"},
           {"pt-br.all.json", "PT_BR"},
           {"PT_BR.all.json", "pt-BR"},
           {"zh_Hans.all.json", "zh_hans"}}) {
    const TranslateFunc function = Registered(file, locale);
    ASSERT_TRUE(function) << file;
    EXPECT_EQ(function("Hello", nullptr), "Ol\xc3\xa1") << file;
  }
}

TEST(BundleTest, NoFunctionForALocaleWithoutCatalogue) {
  Bundle bundle;
  ASSERT_TRUE(bundle.AddTranslationFile("pt_BR.all.json", kCatalogue).has_value());
  // The lookup needs the full locale: "pt" does not reach pt_BR, and "pt_BR.all" fails because the
  // file was stored under the part before its first dot.
  for (const char* locale : {"en_US", "pt", "pt_BR.all", ""}) {
    const auto function = bundle.Tfunc(locale);
    ASSERT_FALSE(function.has_value()) << locale;
    EXPECT_EQ(function.error().message,
              "No translations registered for the locale \"" + std::string(locale) + "\"");
  }
}

TEST(BundleTest, TranslatesAndFillsPlaceholders) {
  const TranslateFunc t = Registered("pt_BR.all.json", "pt_BR");
  ASSERT_TRUE(t);
  const TemplateData data = {{"Name", "Ana"}, {"name", "ana"}, {"X", "x"}};
  struct Case {
    const char* id;
    const TemplateData* data;
    const char* expected;
  };
  // Only the exact form {{.X}} is filled, so the spaced and unclosed ones stay as text. Null data
  // fills with nothing, giving "Oi , !". An empty result, stored or left by a missing value, is
  // replaced by the id with its placeholders unfilled.
  const Case cases[] = {
      {"Hi {{.Name}}", &data, "Oi Ana, ana!"},
      {"Hi {{.Name}}", nullptr, "Oi , !"},
      {"Braces {{.X}}", &data, "{{ .X }} {{.X {{.}} x"},
      {"Empty", &data, "Empty"},
      {"Only {{.Gone}}", &data, "Only {{.Gone}}"},
      {"Plain", &data, "No placeholders {.X}"},
      {"Not in the catalogue {{.Name}}", &data, "Not in the catalogue {{.Name}}"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t(c.id, c.data), c.expected) << c.id;
}

TEST(BundleTest, LaterFilesReplaceEntriesWithoutChangingHandedOutFunctions) {
  Bundle bundle;
  ASSERT_TRUE(bundle.AddTranslationFile("pt_BR.all.json", kCatalogue).has_value());
  const TranslateFunc before = *bundle.Tfunc("pt_BR");
  // Both names give pt_BR, so this file merges into the first: Hello is replaced and Plain
  // remains. Member names match in any case, and an entry without a translation answers with its
  // id.
  ASSERT_TRUE(bundle
                  .AddTranslationFile("pt_BR.extra.json",
                                      R"([{"Id": "Hello", "TRANSLATION": "Oi"}, {"id": "New"}])")
                  .has_value());
  const TranslateFunc after = *bundle.Tfunc("pt_BR");
  EXPECT_EQ(after("Hello", nullptr), "Oi");
  EXPECT_EQ(after("Plain", nullptr), "No placeholders {.X}");
  EXPECT_EQ(after("New", nullptr), "New");
  EXPECT_EQ(before("Hello", nullptr), "Ol\xc3\xa1");
}

TEST(BundleTest, RejectsMalformedCatalogues) {
  // The expected texts are prefixes, as the parser's own message follows the first one. Entries
  // are counted from 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[", "Unable to parse the catalogue \"x.all.json\": "},
      {R"({"id": "a"})", "The catalogue \"x.all.json\" is not a list of translations"},
      {R"(["a"])", "Entry 0 of the catalogue \"x.all.json\" is not an object"},
      {R"([{"id": "a"}, {"translation": "b"}])",
       "Entry 1 of the catalogue \"x.all.json\" has no text id"},
      {R"([{"id": "a", "translation": {"one": "b"}}])",
       "Entry 0 of the catalogue \"x.all.json\" has no text translation"},
  };
  for (const auto& [bytes, error] : cases) {
    Bundle bundle;
    const auto added = bundle.AddTranslationFile("x.all.json", bytes);
    ASSERT_FALSE(added.has_value()) << bytes;
    EXPECT_EQ(added.error().message.substr(0, error.size()), error);
    // Loading is all or nothing: in the fourth case entry 0 is valid, yet the failure at entry 1
    // keeps it out too.
    EXPECT_FALSE(bundle.Tfunc("x").has_value()) << "nothing registered after a failure";
  }
  Bundle bundle;
  // The empty list is a valid catalogue, so the name alone causes the error.
  const auto nameless = bundle.AddTranslationFile(".all.json", "[]");
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().message, "No language in the catalogue file name \".all.json\"");
}

}  // namespace
}  // namespace oxtel::plugin::i18n
