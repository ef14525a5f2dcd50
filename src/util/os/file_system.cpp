/*
 * Holds the process-wide choice of file system and the wrapper that passes calls on. Files() reads
 * one atomic pointer: while it is null the caller gets PlatformFiles(), otherwise the installed
 * object. ScopedFileSystem swaps that pointer and later puts the old value back, so nested scopes
 * must end in the reverse order of their start. FileSystemWrapper hands its operations to the
 * object it was built on, with arguments and result unchanged.
 */
#include "util/os/file_system.h"

#include <atomic>

namespace oxtel::util::os {
namespace {

// Constant-initialised: no work at start-up. Null means PlatformFiles().
constinit std::atomic<FileSystem*> g_installed{nullptr};

}  // namespace

// The choice is made at each call, so a reference kept from an earlier call does not follow a
// later install or restore and may outlive the installed object.
FileSystem& Files() {
  // The acquire load pairs with the release in the exchange and the store below: a thread that
  // sees the pointer also sees the object as it was built before it was installed.
  FileSystem* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : PlatformFiles();
}

// The exchange installs the new pointer and fetches the old one in one step. For an outermost
// scope previous_ is null, and restoring null brings PlatformFiles() back.
ScopedFileSystem::ScopedFileSystem(FileSystem& files)
    : previous_(g_installed.exchange(&files, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_installed.store(previous_, std::memory_order_release); }

// The call goes to base_ and not through Files(), which returns this wrapper while it is installed
// and would recurse without end.
Result<Handle> FileSystemWrapper::Open(const std::string& path, const OpenOptions& options) {
  return base_.Open(path, options);
}
// Forwarded separately from Open, so a test that overrides only Open does not see files opened
// through a directory handle.
Result<Handle> FileSystemWrapper::OpenAt(const Handle& directory, const std::string& name,
                                         const OpenOptions& options) {
  return base_.OpenAt(directory, name, options);
}
Result<std::size_t> FileSystemWrapper::Read(const Handle& file, char* buffer,
                                            std::size_t capacity) {
  return base_.Read(file, buffer, capacity);
}
Status FileSystemWrapper::Write(const Handle& file, std::string_view data) {
  return base_.Write(file, data);
}
Status FileSystemWrapper::Sync(const Handle& file) { return base_.Sync(file); }
// `file` is passed on by reference, so the base empties the caller's own handle.
Status FileSystemWrapper::Close(Handle& file) { return base_.Close(file); }
Result<Handle> FileSystemWrapper::Duplicate(const Handle& file) { return base_.Duplicate(file); }
Result<FileInfo> FileSystemWrapper::Info(const Handle& file) { return base_.Info(file); }
Result<FileInfo> FileSystemWrapper::Stat(const std::string& path, Links links) {
  return base_.Stat(path, links);
}
Result<FileInfo> FileSystemWrapper::StatAt(const Handle& directory, const std::string& name,
                                           Links links) {
  return base_.StatAt(directory, name, links);
}
Status FileSystemWrapper::SetPermissions(const Handle& file, unsigned permissions) {
  return base_.SetPermissions(file, permissions);
}
Status FileSystemWrapper::CheckAccess(const std::string& path, Access access) {
  return base_.CheckAccess(path, access);
}
Result<bool> FileSystemWrapper::Lock(const Handle& file, LockWait wait) {
  return base_.Lock(file, wait);
}
Status FileSystemWrapper::MakeDirectory(const std::string& path, unsigned permissions) {
  return base_.MakeDirectory(path, permissions);
}
Status FileSystemWrapper::MakeDirectoryAt(const Handle& directory, const std::string& name,
                                          unsigned permissions) {
  return base_.MakeDirectoryAt(directory, name, permissions);
}
Result<std::vector<std::string>> FileSystemWrapper::List(const std::string& directory) {
  return base_.List(directory);
}
Result<std::vector<std::string>> FileSystemWrapper::ListAt(const Handle& directory) {
  return base_.ListAt(directory);
}
Status FileSystemWrapper::Rename(const std::string& from, const std::string& to, RenameMode mode) {
  return base_.Rename(from, to, mode);
}
Status FileSystemWrapper::RenameAt(const Handle& from_directory, const std::string& from,
                                   const Handle& to_directory, const std::string& to,
                                   RenameMode mode) {
  return base_.RenameAt(from_directory, from, to_directory, to, mode);
}
Status FileSystemWrapper::Link(const std::string& from, const std::string& to) {
  return base_.Link(from, to);
}
Status FileSystemWrapper::Remove(const std::string& path) { return base_.Remove(path); }
Status FileSystemWrapper::RemoveDirectory(const std::string& path) {
  return base_.RemoveDirectory(path);
}
Status FileSystemWrapper::RemoveAt(const Handle& directory, const std::string& name,
                                   bool is_directory) {
  return base_.RemoveAt(directory, name, is_directory);
}
Result<TemporaryFile> FileSystemWrapper::CreateTemporary(const std::string& directory,
                                                         std::string_view prefix) {
  return base_.CreateTemporary(directory, prefix);
}
Result<std::string> FileSystemWrapper::RealPath(const std::string& path) {
  return base_.RealPath(path);
}
Result<std::string> FileSystemWrapper::CurrentDirectory() { return base_.CurrentDirectory(); }

}  // namespace oxtel::util::os
