/*
 * Makes a randomly named directory on construction and deletes it on destruction, and reads and
 * writes whole files in binary mode, so that bytes pass through with no newline translation.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace oxtel::testing {

// A new directory of a random name under the system's temporary directory,
// for its owner alone: create_directory makes it only when no other is
// there, so two tests never share one.
TempDir::TempDir() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // The array holds 36 characters and a terminating null, 37 bytes, so the highest index is 35 and
  // the null is never picked.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "oxtel-test-";
    for (int i = 0; i < 8; ++i) name += kLetters[pick(device)];
    std::error_code error;
    if (std::filesystem::create_directory(parent / name, error)) {
      path_ = parent / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      return;
    }
    // A taken name leads to another try; an error such as a missing parent would only repeat, so
    // it ends the loop.
    if (error && error != std::errc::file_exists) break;
  }
  throw std::runtime_error("cannot make a temporary directory in " + parent.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's bits from this directory, and remove_all could then not
  // empty it. The error_code overloads keep filesystem errors from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string WriteFile(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path.string();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace oxtel::testing
