/*
 * Parses catalogue files into one id-to-text map per language and hands out functions that look
 * ids up in such a map and fill the placeholders. Registering and looking up reduce names to the
 * same language key, so their spellings may differ. A map is replaced, not changed, once it is
 * registered, which keeps earlier functions valid.
 */
#include "plugin/i18n/translation_bundle.h"

#include <nlohmann/json.hpp>

#include "util/strings.h"

namespace oxtel::plugin::i18n {
namespace {

// Both "pt-BR" and "pt_BR" become "pt_br".
std::string LanguageKey(std::string_view name) {
  return util::ReplaceAll(util::ToLowerAscii(name), "-", "_");
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The member of `object` named `key`: an exact match first, otherwise the
// first whose name matches without regard to case, as catalogues written by
// other tools may capitalise member names.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  const auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  // The JSON object keeps its members sorted by name, so "first" means sort order, not file order:
  // "ID" wins over "Id".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (util::EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string FillPlaceholders(std::string_view text, const TemplateData* data) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    // In "Hi {{.Name}}!" open is 3, the key runs from 6 to 10, and scanning resumes at 12.
    std::size_t key_end = open + 3;
    if (open + 2 < text.size() && text[open + 2] == '.') {
      while (key_end < text.size() && IsKeyChar(text[key_end])) ++key_end;
    }
    // The order of these tests matters: when the text ends in "{{", key_end lies past the end and
    // substr would throw, but the first test stops before that.
    const bool placeholder = open + 2 < text.size() && text[open + 2] == '.' &&
                             key_end > open + 3 && text.substr(key_end, 2) == "}}";
    // Only the two braces are copied before the search goes on, so a real placeholder later in the
    // text is still found.
    if (!placeholder) {
      out.append("{{");
      pos = open + 2;
      continue;
    }
    if (data != nullptr) {
      const auto value = data->find(text.substr(open + 3, key_end - open - 3));
      // The value goes straight to the output and is not scanned again, so braces inside it stay
      // as they are.
      if (value != data->end()) out.append(value->second);
    }
    pos = key_end + 2;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string TranslateEntry(std::string_view id, std::string_view translation,
                           const TemplateData* data) {
  std::string text = translation.find("{{") == std::string_view::npos
                         ? std::string(translation)
                         : FillPlaceholders(translation, data);
  // A translation of just "{{.Name}}" with no value for Name comes out empty, and the id is shown
  // instead.
  if (text.empty()) return std::string(id);
  return text;
}

util::Status Bundle::AddTranslationFile(std::string_view fileName, std::string_view bytes) {
  // "en_US.all.json" gives "en_us"; a name without a dot is used whole.
  const std::string language = LanguageKey(fileName.substr(0, fileName.find('.')));
  const std::string file = util::Quote(fileName);
  if (language.empty()) return util::Fail("No language in the catalogue file name " + file);

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    return util::Fail("Unable to parse the catalogue " + file + ": " + error.what());
  }
  if (!document.is_array()) {
    return util::Fail("The catalogue " + file + " is not a list of translations");
  }

  // Entries are gathered here first, so a bad entry halfway through leaves the registered
  // catalogues untouched.
  Catalogue entries;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const nlohmann::json& object = document[i];
    const std::string where = "Entry " + std::to_string(i) + " of the catalogue " + file;
    if (!object.is_object()) return util::Fail(where + " is not an object");
    const nlohmann::json* id = Member(object, "id");
    if (id == nullptr || !id->is_string()) return util::Fail(where + " has no text id");
    const nlohmann::json* translation = Member(object, "translation");
    std::string text;
    if (translation != nullptr && !translation->is_null()) {
      if (!translation->is_string()) return util::Fail(where + " has no text translation");
      text = translation->get<std::string>();
    }
    // A missing or null translation is stored as empty text, which later shows the id. When an id
    // repeats within the file, the last entry wins.
    entries.insert_or_assign(id->get<std::string>(), std::move(text));
  }

  // This creates the language's slot, so it must come after every check; otherwise a rejected file
  // would leave a null catalogue for Tfunc to find.
  std::shared_ptr<Catalogue>& slot = languages_[language];
  if (!slot) {
    slot = std::make_shared<Catalogue>(std::move(entries));
  } else {
    // Copy before changing: functions already handed out keep their view.
    auto merged = std::make_shared<Catalogue>(*slot);
    for (auto& [id, text] : entries) merged->insert_or_assign(id, std::move(text));
    slot = std::move(merged);
  }
  return {};
}

util::Result<TranslateFunc> Bundle::Tfunc(std::string_view locale) const {
  const auto found = languages_.find(LanguageKey(locale));
  if (found == languages_.end()) {
    return util::Fail("No translations registered for the locale " + util::Quote(locale));
  }
  // Sharing ownership keeps this catalogue alive after the bundle is gone or a later registration
  // replaces it.
  std::shared_ptr<const Catalogue> catalogue = found->second;
  return TranslateFunc([catalogue](std::string_view id, const TemplateData* data) {
    const auto entry = catalogue->find(id);
    if (entry == catalogue->end()) return std::string(id);
    return TranslateEntry(id, entry->second, data);
  });
}

}  // namespace oxtel::plugin::i18n
