#include "host/common/http/curl_loader.h"

// The build that links libcurl into the executable (Windows, where no
// system copy exists to open by name) takes this file in place of
// curl_loader.cpp: the functions of <curl/curl.h> are libcurl's own, and
// the library is always there.

namespace oxtel::host::http {

util::Status LoadCurl() { return {}; }

}  // namespace oxtel::host::http
