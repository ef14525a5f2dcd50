// The production Transport, on libcurl.
#pragma once

#include <memory>

#include "sdk/common/http/transport.h"
#include "util/environment.h"

namespace oxtel::sdk::http {

// A transport for one run of the program. It keeps one libcurl handle whose
// connections (and TLS sessions) are reused by later requests to the same
// host; calls to Send are serialised by a lock, so the transport may be
// shared between threads, but requests never overlap.
//
// Taken from `env` once, at creation (the real process environment is never
// consulted):
// - proxies: http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY and
//   no_proxy/NO_PROXY with libcurl's precedence (see network_environment.h);
// - extra trusted certificate authorities from SSL_CERT_FILE and
//   SSL_CERT_DIR, added to the system's store. Certificates and host names
//   are always verified.
//
// Redirects (301, 302, 303, 307, 308) are followed for GET only, at most
// `options.max_redirects` times, and only to http or https URLs.
std::shared_ptr<Transport> NewCurlTransport(const util::Environment& env,
                                            TransportOptions options = {});

}  // namespace oxtel::sdk::http
