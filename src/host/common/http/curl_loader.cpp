/*
 * Stands in for libcurl inside the executable by defining functions under libcurl's own C names
 * and passing each call to the library opened at run time. A call enters a forwarder, which asks
 * Api() for the pointer table; Api() consults the single static result in Library(), and the first
 * use fills that through LoadApi and Resolve. No set-up call is needed, since whichever forwarder
 * runs first triggers the load. LoadCurl reads the same result, so its error explains why the
 * forwarders are failing.
 */
#include "host/common/http/curl_loader.h"

// The forwarding functions take the variadic arguments themselves; libcurl's
// type-checking macros would rewrite their definitions.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "util/os/dynamic_library.h"

namespace oxtel::host::http {
namespace {

// The versioned name is the one a runtime installation provides; the plain libcurl.so link usually
// comes only with development packages.
constexpr char kSoname[] = "libcurl.so.4";

// Taking each type from the declaration in <curl/curl.h> keeps the pointers in step with the
// header. A newly forwarded function needs a field here, a line in Resolve and a definition in the
// extern "C" block.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_duphandle) easy_duphandle = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_share_strerror) share_strerror = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
};

using Loaded = util::os::LoadedApi<CurlApi>;

// The braced list is evaluated in full, top to bottom, before FirstFailure sees it, so every
// lookup runs even after one has failed. The strings are not checked by the compiler: a name
// paired with the wrong field would call a function through the wrong signature.
util::Status Resolve(const util::os::DynamicLibrary& library, CurlApi& api) {
  return util::FirstFailure({
      library.Resolve(api.global_init, "curl_global_init"),
      library.Resolve(api.global_cleanup, "curl_global_cleanup"),
      library.Resolve(api.easy_init, "curl_easy_init"),
      library.Resolve(api.easy_cleanup, "curl_easy_cleanup"),
      library.Resolve(api.easy_reset, "curl_easy_reset"),
      library.Resolve(api.easy_duphandle, "curl_easy_duphandle"),
      library.Resolve(api.easy_setopt, "curl_easy_setopt"),
      library.Resolve(api.easy_perform, "curl_easy_perform"),
      library.Resolve(api.easy_getinfo, "curl_easy_getinfo"),
      library.Resolve(api.easy_strerror, "curl_easy_strerror"),
      library.Resolve(api.slist_append, "curl_slist_append"),
      library.Resolve(api.slist_free_all, "curl_slist_free_all"),
      library.Resolve(api.share_init, "curl_share_init"),
      library.Resolve(api.share_setopt, "curl_share_setopt"),
      library.Resolve(api.share_cleanup, "curl_share_cleanup"),
      library.Resolve(api.share_strerror, "curl_share_strerror"),
      library.Resolve(api.version_info, "curl_version_info"),
  });
}

// Loaded on the first call, once, whichever thread calls first.
const Loaded& Library() {
  // A failed load is kept just like a successful one, so later calls do not try again. The object
  // has static storage, which lets the strerror functions hand out pointers into its error text.
  static const Loaded loaded = util::os::LoadApi<CurlApi>(kSoname, "the HTTP library", Resolve);
  return loaded;
}

// Null means the load failed, and the forwarders must test for it before touching the table.
const CurlApi* Api() {
  const Loaded& loaded = Library();
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace

// Can be called after a failure to learn its reason: CurlTransport::Send does so when it has no
// handle, and takes success here to mean that libcurl loaded but could not make one.
util::Status LoadCurl() {
  const Loaded& loaded = Library();
  if (!loaded.ok) return util::Fail(loaded.error);
  return {};
}

}  // namespace oxtel::host::http

using oxtel::host::http::Api;
using oxtel::host::http::Library;

extern "C" {

// The call must go through the table; naming curl_global_init here would recurse into this very
// definition.
CURLcode curl_global_init(long flags) {
  const auto* api = Api();
  return api != nullptr ? api->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
  if (const auto* api = Api()) api->global_cleanup();
}

CURL* curl_easy_init() {
  const auto* api = Api();
  return api != nullptr ? api->easy_init() : nullptr;
}

// Without the library no handle can have been created, so doing nothing leaks nothing.
void curl_easy_cleanup(CURL* handle) {
  if (const auto* api = Api()) api->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (const auto* api = Api()) api->easy_reset(handle);
}

CURL* curl_easy_duphandle(CURL* handle) {
  const auto* api = Api();
  return api != nullptr ? api->easy_duphandle(handle) : nullptr;
}

// The option number tells the type of its one argument (see CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto* api = Api();
  if (api == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  // The type ranges start at multiples of 10000, so the comparisons must stay in ascending order.
  // CURLOPT_URL is 10002: not below 10000, but below 20000, so its argument is read as an object
  // pointer. CURLOPT_TIMEOUT_MS is 155 and is read as a long, which is why callers must pass 1L
  // and not 1.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = api->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = api->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    code = api->easy_setopt(handle, option, va_arg(args, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    // curl_off_t is 64 bits wide even where long is not, so these options cannot share the long
    // branch.
    code = api->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    // Blob options take a pointer to a curl_blob, which passes through as void*.
    code = api->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto* api = Api();
  return api != nullptr ? api->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto* api = Api();
  if (api == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = api->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* api = Api();
  // The code is ignored here, since the load error is the real cause. The text belongs to the
  // static result and must not be freed.
  return api != nullptr ? api->easy_strerror(code) : Library().error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* api = Api();
  // As with libcurl's own failure, null leaves the old list intact and still owned by the caller.
  return api != nullptr ? api->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* api = Api()) api->slist_free_all(list);
}

CURLSH* curl_share_init() {
  const auto* api = Api();
  // CurlTransport accepts a null share and then works without shared DNS answers and TLS sessions.
  return api != nullptr ? api->share_init() : nullptr;
}

// CURLSHOPT_SHARE and CURLSHOPT_UNSHARE take an int, the lock functions a
// function pointer and CURLSHOPT_USERDATA an object pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto* api = Api();
  if (api == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      code = api->share_setopt(share, option, va_arg(args, int));
      break;
    // The lock callback takes an access argument that the unlock callback lacks, so each is read
    // as its own type.
    case CURLSHOPT_LOCKFUNC:
      code = api->share_setopt(share, option, va_arg(args, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      code = api->share_setopt(share, option, va_arg(args, curl_unlock_function));
      break;
    // Any option not listed above is also read as an object pointer, so one taking another type
    // needs its own case.
    default:
      code = api->share_setopt(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const auto* api = Api();
  return api != nullptr ? api->share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

const char* curl_share_strerror(CURLSHcode code) {
  const auto* api = Api();
  return api != nullptr ? api->share_strerror(code) : Library().error.c_str();
}

curl_version_info_data* curl_version_info(CURLversion version) {
  const auto* api = Api();
  // Callers must check for null before reading a field, as PrepareTrust does for ssl_version.
  return api != nullptr ? api->version_info(version) : nullptr;
}

}  // extern "C"
