// The production Transport, on libcurl.
#pragma once

#include <memory>

#include "host/common/http/transport.h"
#include "util/environment.h"

namespace oxtel::host::http {

// A transport for one run of the program, safe to share between threads:
// concurrent calls to Send run side by side. Each Send borrows a libcurl
// handle of its own from a pool that grows to the largest number of Sends
// running at once; idle handles stay in the pool with their open
// connections, so later requests to the same host reuse them (a host sees at
// most one connection per handle). DNS answers and TLS sessions are shared by
// all handles, so a new connection resumes an earlier TLS session.
//
// Taken from `env` once, at creation (the real process environment is never
// consulted):
// - proxies: http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY and
//   no_proxy/NO_PROXY with libcurl's precedence (see network_environment.h);
// - extra trusted certificate authorities from SSL_CERT_FILE and
//   SSL_CERT_DIR, added to the system's store; certificates that do not
//   parse are skipped. Certificates and host names are always verified.
//
// The trusted authorities are parsed once, at the first https request, and
// shared by every TLS connection (see trust_store.h); where libcurl's TLS
// backend does not allow that, libcurl loads them for each new connection,
// with SSL_CERT_FILE and SSL_CERT_DIR as its CA file and directory (see
// LibcurlCertificateLocations).
//
// Every transfer must keep `options.low_speed_bytes` per second; each
// request must be complete within its Request::timeout_seconds.
//
// Redirects (301, 302, 303, 307, 308) are followed for GET only, at most
// `options.max_redirects` times, and only to http or https URLs.
std::shared_ptr<Transport> NewCurlTransport(const util::Environment& env,
                                            TransportOptions options = {});

}  // namespace oxtel::host::http
