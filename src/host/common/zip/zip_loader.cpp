#include "host/common/zip/zip_loader.h"

#include <zip.h>

#include <cstring>
#include <string>

#include "util/os/dynamic_library.h"

namespace oxtel::host::zip {
namespace {

constexpr char kSoname[] = "libzip.so.4";

struct ZipApi {
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_close) close = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
};

using Loaded = util::os::LoadedApi<ZipApi>;

util::Status Resolve(const util::os::DynamicLibrary& library, ZipApi& api) {
  return util::FirstFailure({
      library.Resolve(api.open, "zip_open"),
      library.Resolve(api.discard, "zip_discard"),
      library.Resolve(api.close, "zip_close"),
      library.Resolve(api.get_num_entries, "zip_get_num_entries"),
      library.Resolve(api.get_name, "zip_get_name"),
      library.Resolve(api.stat_init, "zip_stat_init"),
      library.Resolve(api.stat_index, "zip_stat_index"),
      library.Resolve(api.fopen_index, "zip_fopen_index"),
      library.Resolve(api.fread, "zip_fread"),
      library.Resolve(api.fclose, "zip_fclose"),
      library.Resolve(api.file_get_external_attributes, "zip_file_get_external_attributes"),
      library.Resolve(api.strerror, "zip_strerror"),
      library.Resolve(api.file_strerror, "zip_file_strerror"),
      library.Resolve(api.error_init_with_code, "zip_error_init_with_code"),
      library.Resolve(api.error_strerror, "zip_error_strerror"),
      library.Resolve(api.error_fini, "zip_error_fini"),
  });
}

// Loaded on the first call, once, whichever thread calls first.
const Loaded& Library() {
  static const Loaded loaded = util::os::LoadApi<ZipApi>(kSoname, "the archive library", Resolve);
  return loaded;
}

const ZipApi* Api() {
  const Loaded& loaded = Library();
  return loaded.ok ? &loaded.api : nullptr;
}

const char* LoadError() { return Library().error.c_str(); }

}  // namespace

util::Status LoadZip() {
  const Loaded& loaded = Library();
  if (!loaded.ok) return util::Fail(loaded.error);
  return {};
}

}  // namespace oxtel::host::zip

using oxtel::host::zip::Api;
using oxtel::host::zip::LoadError;

extern "C" {

zip_t* zip_open(const char* path, int flags, int* error) {
  const auto* api = Api();
  if (api != nullptr) return api->open(path, flags, error);
  if (error != nullptr) *error = ZIP_ER_INTERNAL;
  return nullptr;
}

void zip_discard(zip_t* archive) {
  if (const auto* api = Api()) api->discard(archive);
}

int zip_close(zip_t* archive) {
  const auto* api = Api();
  return api != nullptr ? api->close(archive) : -1;
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  const auto* api = Api();
  return api != nullptr ? api->get_num_entries(archive, flags) : -1;
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  const auto* api = Api();
  return api != nullptr ? api->get_name(archive, index, flags) : nullptr;
}

void zip_stat_init(zip_stat_t* stat) {
  if (const auto* api = Api()) {
    api->stat_init(stat);
  } else {
    std::memset(stat, 0, sizeof *stat);
  }
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  const auto* api = Api();
  return api != nullptr ? api->stat_index(archive, index, flags, stat) : -1;
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  const auto* api = Api();
  return api != nullptr ? api->fopen_index(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
  const auto* api = Api();
  return api != nullptr ? api->fread(file, buffer, size) : -1;
}

int zip_fclose(zip_file_t* file) {
  const auto* api = Api();
  return api != nullptr ? api->fclose(file) : -1;
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t* system, zip_uint32_t* attributes) {
  const auto* api = Api();
  return api != nullptr
             ? api->file_get_external_attributes(archive, index, flags, system, attributes)
             : -1;
}

const char* zip_strerror(zip_t* archive) {
  const auto* api = Api();
  return api != nullptr ? api->strerror(archive) : LoadError();
}

const char* zip_file_strerror(zip_file_t* file) {
  const auto* api = Api();
  return api != nullptr ? api->file_strerror(file) : LoadError();
}

void zip_error_init_with_code(zip_error_t* error, int code) {
  if (const auto* api = Api()) {
    api->error_init_with_code(error, code);
  } else {
    *error = zip_error_t{};
    error->zip_err = code;
  }
}

const char* zip_error_strerror(zip_error_t* error) {
  const auto* api = Api();
  return api != nullptr ? api->error_strerror(error) : LoadError();
}

void zip_error_fini(zip_error_t* error) {
  if (const auto* api = Api()) api->error_fini(error);
}

}  // extern "C"
