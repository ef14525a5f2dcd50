// Extraction of a fuzzed archive into a fresh directory. An input starting
// with "names\n" lists entry names, one a line (a trailing "/" makes a
// directory), which are packed into a valid archive first, so that the name
// checks are reached without fighting checksums; any other input is taken
// as the archive's bytes. Nothing may be written outside the destination,
// a failed run must leave no destination (none existed before it), and a
// successful one nothing at the top of it whose name starts with "." but its
// manifest (no such entry is accepted, and the work directory must be
// gone).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <zip.h>

#include "plugin/archive/unzip.h"

namespace {

namespace fs = std::filesystem;

// The working directory of the whole run: a fresh directory under the
// system's temporary directory, entered once.
const fs::path& Workspace() {
  static const fs::path workspace = [] {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path made =
          fs::temp_directory_path() /
          ("oxtel-unzip-fuzz-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (!fs::create_directory(made, error) || error) continue;
      fs::current_path(made);
      return made;
    }
    std::abort();
  }();
  return workspace;
}

bool PackNames(std::string_view names, const std::string& archivePath) {
  int error = 0;
  zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  std::size_t start = 0;
  int count = 0;
  while (start < names.size() && count < 16) {
    auto end = names.find('\n', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string name(names.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    ++count;
    if (name.back() == '/') {
      (void)zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    static const char kContent[] = "content\n";
    zip_source_t* source = zip_source_buffer(archive, kContent, sizeof kContent - 1, 0);
    if (source == nullptr) continue;
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& workspace = Workspace();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string archive = "sdk.zip";
  constexpr std::string_view kNames = "names\n";
  if (input.starts_with(kNames)) {
    if (!PackNames(input.substr(kNames.size()), archive)) return 0;
  } else {
    std::ofstream(archive, std::ios::binary | std::ios::trunc).write(input.data(), input.size());
  }

  const bool extracted = oxtel::plugin::archive::unzip(archive, "out/dest").has_value();

  // Only the destination and the archive may exist now.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(workspace, error)) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "sdk.zip") std::abort();
  }
  for (const auto& entry : fs::directory_iterator(workspace / "out", error)) {
    if (entry.path().filename() != "dest") std::abort();
  }
  if (!extracted && fs::exists(workspace / "out", error)) std::abort();
  for (const auto& entry : fs::directory_iterator(workspace / "out/dest", error)) {
    const std::string name = entry.path().filename().string();
    // The manifest of the extraction is the one name of that kind.
    if (name.starts_with('.') && name != ".oxtel-sdk-sdk.json") std::abort();
  }
  fs::remove_all(workspace / "out", error);
  fs::remove(workspace / archive, error);
  return 0;
}
