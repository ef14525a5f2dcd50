// The translation-bundle service: catalogues registered from their bytes,
// and translation functions handed out per locale.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace oxtel::plugin::i18n {

// Placeholder values by key. Keys are case-sensitive.
using TemplateData = std::map<std::string, std::string, std::less<>>;

// A translation function: the text to show for message `id`, with the
// placeholders filled from `data` (which may be null: no values).
using TranslateFunc = std::function<std::string(std::string_view id, const TemplateData* data)>;

// Fills each "{{.Key}}" (two braces, a dot, a key of letters, digits and
// underscores, two braces) with the value stored under that exact key, or
// with nothing when `data` is null or lacks the key. Anything else written
// in braces is kept as it stands.
std::string FillPlaceholders(std::string_view text, const TemplateData* data);

// The text shown for message `id` whose catalogue entry holds `translation`:
// the translation, with placeholders filled when it contains "{{"; the id
// when that comes out empty.
std::string TranslateEntry(std::string_view id, std::string_view translation,
                           const TemplateData* data);

// Catalogues by language. Not thread-safe while registering; the functions
// it hands out share nothing with it and may be called from any thread.
class Bundle {
 public:
  // Registers the catalogue `bytes` (a JSON array of {"id", "translation"}
  // objects; member names matched without regard to case) read from the
  // file `fileName`. The language is the part of the file name before the
  // first dot, compared without regard to letter case or "-" versus "_".
  // Entries of a language registered again replace those with the same id.
  // Errors name the file and the defect.
  util::Status AddTranslationFile(std::string_view fileName, std::string_view bytes);

  // A translation function over the catalogue registered for `locale`
  // (compared as the language above), fixed at the time of the call. An id
  // with an entry gives TranslateEntry of it; an id without an entry is
  // returned unchanged. Error when nothing was registered for `locale`.
  util::Result<TranslateFunc> Tfunc(std::string_view locale) const;

 private:
  using Catalogue = std::map<std::string, std::string, std::less<>>;
  std::map<std::string, std::shared_ptr<Catalogue>, std::less<>> languages_;
};

}  // namespace oxtel::plugin::i18n
