/*
 * Opens or creates the destination of an extraction and sets up the locked work directory inside
 * it. Most calls take an open directory handle and resolve one name relative to it, so the path of
 * the destination is not walked again for each step. SweepAbandoned and MakeWorkDirectory share
 * the stem from WorkStem and meet at a lock: the sweep removes only what it can lock at once, and
 * the maker checks after locking that its directory is still the one under the name.
 * OpenDirectoryIn and MakeDirectoryIn return the plain system error for their caller to judge,
 * while the functions returning util::Result give a finished message.
 */
#include "plugin/archive/work_directory.h"

#include <cstdio>
#include <random>
#include <utility>

#include "host/common/file_helpers/file_helpers.h"
#include "plugin/archive/failures.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {

namespace os = util::os;

namespace {

constexpr std::string_view kWorkPrefix = ".oxtel-unzip-";
// Counted in bytes. The longest work name is 13 (prefix) + 200 + 1 (dot) + 16 (digits) = 230
// bytes, which fits the usual limit of 255 for one name.
constexpr std::size_t kMaxNameInWork = 200;
// Must equal what the two "%08x" in MakeWorkDirectory print, since SweepAbandoned recognises work
// directories by this length.
constexpr std::size_t kWorkSuffixDigits = 16;

constexpr os::OpenOptions kDirectoryOptions{.directory = true};

}  // namespace

SharedDirectory Share(os::Handle directory) {
  return std::make_shared<os::Handle>(std::move(directory));
}

os::Result<os::Handle> OpenDirectoryIn(const os::Handle& parent, const std::string& name) {
  os::OpenOptions options = kDirectoryOptions;
  options.follow_link = false;
  auto opened = os::Files().OpenAt(parent, name, options);
  // Callers then have one error kind to handle for anything that is not a real directory.
  if (!opened && opened.error().kind == os::ErrorKind::kCrossesLink) {
    return os::Fail(os::ErrorOfKind(os::ErrorKind::kNotADirectory));
  }
  return opened;
}

os::Result<os::Handle> MakeDirectoryIn(const os::Handle& parent, const std::string& name,
                                       unsigned mode) {
  // An existing name is no failure here, whatever it is: the open below refuses a file or a link.
  // `mode` has no effect on a directory that was already there.
  if (auto made = os::Files().MakeDirectoryAt(parent, name, mode);
      !made && made.error().kind != os::ErrorKind::kExists) {
    return os::Fail(std::move(made).error());
  }
  return OpenDirectoryIn(parent, name);
}

util::Result<std::vector<std::string>> NamesIn(const os::Handle& directory,
                                               const std::string& shown) {
  auto names = os::Files().ListAt(directory);
  if (!names) return WriteFailure(shown, names.error());
  return std::move(*names);
}

bool Exists(const os::Handle& directory, const std::string& name) {
  return os::Files().StatAt(directory, name, os::Links::kDoNotFollow).has_value();
}

util::Result<os::Handle> OpenDestination(const std::string& destination) {
  auto opened = os::Files().Open(destination, kDirectoryOptions);
  if (opened) return std::move(*opened);
  // Only a missing destination gives the empty handle, so callers must test the handle before
  // using it.
  if (opened.error().kind != os::ErrorKind::kNotFound) {
    return WriteFailure(destination, opened.error());
  }
  return os::Handle();
}

util::Result<os::Handle> CreateDestination(const std::string& destination,
                                           std::vector<std::string>& made) {
  if (auto created = host::file_helpers::MakeDirectories(destination, kDirectoryMode, &made);
      !created) {
    return WriteFailure(created.error().path, created.error().error);
  }
  auto opened = os::Files().Open(destination, kDirectoryOptions);
  if (!opened) return WriteFailure(destination, opened.error());
  return std::move(*opened);
}

std::string WorkStem(const std::optional<std::string>& earlier) {
  std::string stem(kWorkPrefix);
  // Names that agree in their first 200 bytes share a stem, so a sweep for one also visits the
  // other's directories; the lock still protects those in use.
  if (earlier) stem += std::string_view(*earlier).substr(0, kMaxNameInWork);
  return stem + ".";
}

void SweepAbandoned(const os::Handle& destination, const std::string& stem) {
  auto names = NamesIn(destination, "");
  if (!names) return;
  for (const std::string& name : *names) {
    // The length test keeps other SDKs' directories out. The stem ".oxtel-unzip-a." (15 bytes)
    // also begins ".oxtel-unzip-a.b." plus digits, but that name has 33 bytes, not 31.
    if (!name.starts_with(stem) || name.size() != stem.size() + kWorkSuffixDigits) continue;
    auto opened = OpenDirectoryIn(destination, name);
    if (!opened) continue;
    // kTry passes over a running extraction instead of waiting for it. `opened` lives to the end
    // of the iteration, so the lock is held during the removal.
    if (auto locked = os::Files().Lock(*opened, os::LockWait::kTry); !locked || !*locked) continue;
    util::os::RemoveTreeAt(destination, name);
  }
}

util::Status MakeWorkDirectory(const os::Handle& destination, const std::string& shown,
                               const std::string& stem, WorkDirectory& work) {
  os::FileSystem& files = os::Files();
  std::random_device random;
  // A name already taken and a directory lost to a sweep each use up one attempt.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kWorkSuffixDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    std::string name = stem + suffix;
    if (auto made = files.MakeDirectoryAt(destination, name, 0700); !made) {
      if (made.error().kind == os::ErrorKind::kExists) continue;
      return WriteFailure(shown, made.error());
    }
    work.guard.emplace(destination, name);
    // A sweep may take a directory between its making and its lock: then
    // the name no longer leads to it, and another is made.
    const auto lockedAsNamed = [&](const os::Handle& directory) {
      // Waits because a sweep may hold the lock just now; by the time it lets go, the name may be
      // gone or lead to another directory, which the comparison below finds out.
      if (!files.Lock(directory, os::LockWait::kWait)) return false;
      const auto held = files.Info(directory);
      const auto named = files.StatAt(destination, name, os::Links::kDoNotFollow);
      return held && named && held->SameFile(*named);
    };
    if (auto opened = OpenDirectoryIn(destination, name); opened && lockedAsNamed(*opened)) {
      work.name = std::move(name);
      work.directory = Share(std::move(*opened));
      return {};
    }
    work.guard.reset();
  }
  return WriteFailure(shown, os::ErrorOfKind(os::ErrorKind::kExists));
}

}  // namespace oxtel::plugin::archive
