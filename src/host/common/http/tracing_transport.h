// A transport that writes every exchange to a trace: the request as it is
// sent and the answer (or the error) as it came back, with every secret
// replaced by a fixed mask.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/http/secret_mask.h"
#include "host/common/http/transport.h"

namespace oxtel::host::http {

struct TracingOptions {
  // The most bytes of a body shown; the rest is left out, and the trace says
  // how many bytes were left out.
  std::size_t max_body_bytes = 4096;
  // The time written into each block; the system clock when not set.
  std::function<std::chrono::system_clock::time_point()> now{};
};

// Forwards every request to `inner` and passes two blocks to `print` (each
// one call, a text of several lines): before the request is sent,
//   REQUEST: [<UTC time, RFC 3339>]
//   <method> <URL>
//   <header>: <value>          (one line each, in the order sent)
//   <blank line, then the body, when there is one>
// and once it has ended, either
//   RESPONSE: [<time>]
//   HTTP <status>
//   <header>: <value>
//   <blank line, then the body, when there is one>
// or, when no answer came,
//   RESPONSE: [<time>]
//   <the transport's error text>
//
// Masked with kPrivateDataHidden: the values of the Authorization,
// Proxy-Authorization, Cookie and Set-Cookie headers; what MaskSecrets
// masks, in every text shown (the URL, header values, bodies, the error);
// and every other appearance of a credential the request carries (those
// headers' values and the bearer token alone, the secret fields' values, the
// user information of its URLs and the password alone), as sent,
// form-encoded or JSON-escaped.
//
// A body longer than `max_body_bytes` is cut there, followed by
// "[... <n> more bytes not shown]". Bodies that are no text are summarised
// by their size instead: a body read from a file
// ("[<n> bytes: the file <path> with a form around it]" or
// "[<n> bytes read from the file <path>]"), a body streamed into a file
// ("[<n> bytes saved to <path>]") and a body in memory that is not valid
// UTF-8 or holds a NUL ("[<n> bytes of binary data]"). Control characters
// of the peers' texts are made safe to print (util::SafeText).
//
// `print` may be called from several threads at once, as Send may.
std::shared_ptr<Transport> NewTracingTransport(std::shared_ptr<Transport> inner,
                                               std::function<void(std::string_view)> print,
                                               TracingOptions options = {});

}  // namespace oxtel::host::http
