// libcurl, loaded when the program first calls it.
//
// The executable does not link libcurl: this unit defines, with C linkage,
// the libcurl functions the program calls, and each forwards to the system's
// libcurl.so.4, which is opened once, on the first call from any thread. A
// run that never makes a request (metadata, help, usage errors) thus never
// loads libcurl and its dependency tree. Code calls libcurl as usual through
// <curl/curl.h>.
//
// Forwarded: curl_global_init, curl_global_cleanup, curl_easy_init,
// curl_easy_cleanup, curl_easy_reset, curl_easy_duphandle, curl_easy_setopt,
// curl_easy_perform, curl_easy_getinfo, curl_easy_strerror,
// curl_slist_append, curl_slist_free_all, curl_share_init,
// curl_share_setopt, curl_share_cleanup, curl_share_strerror,
// curl_version_info. Calling any other libcurl function fails to link.
//
// When libcurl cannot be loaded, every function fails the way libcurl
// reports a failure: the constructors and curl_version_info return null, the others
// CURLE_FAILED_INIT (CURLSHE_NOT_BUILT_IN for the share functions), and
// curl_easy_strerror returns LoadCurl's error text.
#pragma once

#include "util/result.h"

namespace oxtel::host::http {

// Loads libcurl unless it is loaded already. The error reads, for example,
//   cannot load the HTTP library: libcurl.so.4: cannot open shared object
//   file: No such file or directory
util::Status LoadCurl();

}  // namespace oxtel::host::http
