/*
 * Turns an OpenAPI document into a zip archive built wholly in memory. The document's operations
 * are first grouped by tag and rendered into a list of named entries, with Kotlin interfaces or
 * Swift protocols as sources; libzip then writes that list into a growable buffer, which is read
 * back as a byte string. File, type and method names all derive from TypeName, so they stay
 * consistent with each other. The entry list has to live until the archive is closed, since libzip
 * refers to its contents without copying them.
 */
#include "skeleton.h"

#include <zip.h>

#include <cctype>
#include <memory>
#include <vector>

namespace oxtel::emulator {
namespace {

struct Entry {
  std::string name;     // path inside the archive; a directory ends in "/"
  std::string content;  // empty for a directory
};

// The fallback also covers a member of another type: a version given as the number 1.0 rather than
// a string yields "0.0.0".
std::string infoText(const Json& document, const char* member, const char* fallback) {
  if (document.is_object() && document.contains("info") && document["info"].is_object()) {
    const Json& info = document["info"];
    if (info.contains(member) && info[member].is_string()) return info[member].get<std::string>();
  }
  return fallback;
}

// A name usable as a method: the identifier with a lower-case first letter.
std::string methodName(const std::string& text) {
  // TypeName never returns an empty string, which makes name[0] valid. "pet store" becomes
  // "PetStore" and then "petStore"; "2fa" becomes "Api2fa" and then "api2fa".
  std::string name = TypeName(text);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// Used for the Kotlin package and its directory. Separators vanish without marking words:
// "Pet-Store 2" gives "petstore2". The "sdk" prefix keeps the result from being empty or starting
// with a digit, so "3d" gives "sdk3d".
std::string lowerIdentifier(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "sdk" + out;
  return out;
}

// Comments quote the document's own texts; keep them on one line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string operationComment(const Operation& operation, const char* indent) {
  std::string line = std::string(indent) + "/** " + operation.method + " " + operation.path;
  if (!operation.summary.empty()) line += ": " + oneLine(operation.summary);
  return line + " */\n";
}

std::string kotlinSource(const std::string& package, const TagGroup& group) {
  std::string text = "package " + package + "\n\n/** Operations tagged \"" + oneLine(group.tag) +
                     "\". */\ninterface " + TypeName(group.tag) + "Api {\n";
  for (const auto& operation : group.operations) {
    text += operationComment(operation, "    ");
    text += "    suspend fun " + methodName(operation.name) + "(): String\n";
  }
  return text + "}\n";
}

std::string swiftSource(const TagGroup& group) {
  std::string text = "/// Operations tagged \"" + oneLine(group.tag) + "\".\npublic protocol " +
                     TypeName(group.tag) + "API {\n";
  for (const auto& operation : group.operations) {
    text += "    /// " + operation.method + " " + operation.path;
    if (!operation.summary.empty()) text += ": " + oneLine(operation.summary);
    text += "\n    func " + methodName(operation.name) + "() async throws -> String\n";
  }
  return text + "}\n";
}

std::vector<Entry> skeletonEntries(const std::string& name, const std::string& platform,
                                   const std::string& document_text,
                                   const ParsedDocument& document) {
  const std::string root = name + "/";
  const auto groups = GroupOperations(document.value);
  const std::string title = infoText(document.value, "title", name.c_str());
  const std::string version = infoText(document.value, "version", "0.0.0");
  // Any platform other than "android" takes the Swift branch; the name is not checked here.
  const bool kotlin = platform == "android";
  const std::string language = kotlin ? "Kotlin" : "Swift";

  std::string readme = "# " + oneLine(title) + " SDK (" + platform + ")\n\n" + "A " + language +
                       " client skeleton for version " + oneLine(version) + " of \"" +
                       oneLine(title) + "\", made by the local emulator of the SDK " +
                       "generator service.\n\nSources, one per operation tag:\n\n";
  std::vector<Entry> entries = {{root, ""}};
  // Held apart from the entries so that the README can list the sources and still precede them in
  // the archive.
  std::vector<Entry> sources;
  if (kotlin) {
    const std::string package = lowerIdentifier(name);
    const std::string directory = root + "src/main/kotlin/" + package + "/";
    entries.push_back({root + "src/", ""});
    entries.push_back({root + "src/main/", ""});
    entries.push_back({root + "src/main/kotlin/", ""});
    entries.push_back({directory, ""});
    for (const auto& group : groups) {
      sources.push_back({directory + TypeName(group.tag) + "Api.kt", kotlinSource(package, group)});
    }
  } else {
    const std::string directory = root + "Sources/" + TypeName(name) + "/";
    entries.push_back({root + "Sources/", ""});
    entries.push_back({directory, ""});
    for (const auto& group : groups) {
      sources.push_back({directory + TypeName(group.tag) + "API.swift", swiftSource(group)});
    }
  }
  for (const auto& source : sources) {
    // Cuts off the archive's root, so "shop/Sources/Shop/PetAPI.swift" is listed as
    // "Sources/Shop/PetAPI.swift".
    readme += "- `" + source.name.substr(root.size()) + "`\n";
  }
  entries.push_back({root + "README.md", readme});
  // The text goes in as received, not written anew from the parsed value; parsing only decides the
  // extension.
  entries.push_back({root + (document.is_json ? "openapi.json" : "openapi.yaml"), document_text});
  for (auto& source : sources) entries.push_back(std::move(source));
  return entries;
}

}  // namespace

bool IsKnownPlatform(const std::string& platform) {
  return platform == "android" || platform == "ios_swift" || platform == "server_swift";
}

std::string TypeName(const std::string& text) {
  std::string out;
  bool upper = true;
  for (char c : text) {
    // Restricts letters to ASCII whatever the locale. Each byte of a UTF-8 sequence counts as a
    // separator, so "café bar" becomes "CafBar". Capitals inside a word survive: "petID" becomes
    // "PetID".
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  if (out.empty()) return "Api";
  if (std::isdigit(static_cast<unsigned char>(out[0]))) out = "Api" + out;
  return out;
}

std::optional<std::string> BuildSdkArchive(const std::string& name, const std::string& platform,
                                           const std::string& document_text,
                                           const ParsedDocument& document) {
  const auto entries = skeletonEntries(name, platform, document_text, document);

  zip_error_t error;
  zip_error_init(&error);
  // A null pointer with length 0 makes an empty buffer that grows as libzip writes to it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (buffer == nullptr) return std::nullopt;
  // The archive takes over one reference and releases it on close or discard; this second one
  // belongs to the unique_ptr below and keeps the finished bytes reachable.
  zip_source_keep(buffer);  // read back after the archive is closed
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);

  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
  if (archive == nullptr) {
    zip_source_free(buffer);  // the reference the archive would have taken
    return std::nullopt;
  }
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    zip_uint32_t mode = 0;
    if (entry.name.ends_with("/")) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      mode = 040755;
    } else {
      zip_source_t* data =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      if (data != nullptr) {
        index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes ownership of the source only when it succeeds.
        if (index < 0) zip_source_free(data);
      }
      mode = 0100644;
    }
    // Unix modes sit in the upper 16 bits of the external attributes, file type included: 0100644
    // is 0x81A4, stored as 0x81A40000.
    if (index < 0 || zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                      ZIP_OPSYS_UNIX, mode << 16) != 0) {
      zip_discard(archive);
      return std::nullopt;
    }
  }
  // The archive is actually written here. A failed close leaves the handle open, so it still has
  // to be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return std::nullopt;
  }

  if (zip_source_open(buffer) != 0) return std::nullopt;
  std::string bytes;
  char chunk[8192];
  zip_int64_t got = 0;
  // A read returns 0 at the end and a negative value on error; the check after the loop keeps a
  // partly read archive from being returned.
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  zip_source_close(buffer);
  if (got < 0) return std::nullopt;
  return bytes;
}

}  // namespace oxtel::emulator
