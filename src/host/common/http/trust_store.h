// The certificate authorities that the TLS connections of one transport
// trust, parsed once.
//
// Left to itself, libcurl reads and parses its whole CA bundle again for
// every new TLS connection, which costs far more CPU time than the request.
// A TrustStore parses the authorities once, on first use, into one
// certificate store of the TLS library that libcurl runs on, and hands that
// store to each new connection instead.
//
// It works only when libcurl's TLS backend is OpenSSL 3: the few OpenSSL
// functions it needs are taken at run time from the copies of libssl.so.3
// and libcrypto.so.3 that libcurl has loaded (the program never links or
// loads them itself). With any other backend, or when anything in building
// the store fails, Use declines and the caller lets libcurl load its
// authorities as before.
//
// Where libcurl and OpenSSL are linked into the executable (Windows,
// trust_store_linked.cpp), libcurl trusts the system's certificate store
// (CURLSSLOPT_NATIVE_CA, set by Use on every handle) and this store's
// certificates are added to each connection's authorities rather than
// replacing them; Use declines when there are none to add, or when
// `directory` is given, which libcurl then loads itself.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace oxtel::host::http {

class TrustStore {
 public:
  // Trusts the PEM certificates of the file `bundle`, the authorities of the
  // directory `directory` (looked up by the hash of their subject name, as
  // /etc/ssl/certs is laid out) and the PEM certificates in `extra_pem`, of
  // which those that do not parse are skipped. "" leaves a source out.
  // Nothing is read until the first Use.
  TrustStore(std::string bundle, std::string directory, std::string extra_pem);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes the TLS connections that `easy` opens from now on trust exactly
  // this store: libcurl's own CA file and directory are switched off and the
  // store is given to each new connection. Set it again after
  // curl_easy_reset. Peer and host-name verification are not touched.
  //
  // The first call builds the store; calls from other threads meanwhile
  // wait for it. Returns false, leaving `easy` untouched, when the store
  // cannot be used: the TLS backend is not OpenSSL 3, `bundle` or
  // `directory` does not load, or all three sources are "". Once false,
  // always false.
  bool Use(CURL* easy);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace oxtel::host::http
