// Renewal of an expired access token, for every request a plugin sends: a
// transport that wraps the run's transport and knows the plugin context.
#pragma once

#include <memory>
#include <string>

#include "host/common/http/transport.h"
#include "host/plugin/plugin_context.h"

namespace oxtel::host::plugin {

// Thrown by the renewing transport when the session's access token has
// expired and could not be renewed. `reason` is the refresher's finished
// text; it never holds a token.
struct SessionExpired {
  std::string reason;
};

// Forwards every request to `inner`. When a request whose Authorization
// header carries the session's access token (the credential after the type
// word; the type word's letter case does not matter) is answered 401 by the
// very URL it was sent to (its origin the one the header went to, no
// redirect on the way, as Response::effective_url tells), the token is
// renewed through `context.RefreshAccessToken()` and the same
// request (method, URL, headers and body unchanged) is sent once more with
// the new token in that header; its answer is the answer. From then on,
// requests still carrying the old token are sent with the new one.
//
// At most one renewal per transport: requests that meet a 401 while it runs
// wait for it and share its outcome, and a 401 after a granted one is
// answered as it is. When the renewal fails, or is not possible (no token
// endpoint, no refresh token), the session cannot go on: the request throws
// SessionExpired with the context's reason, and so does every later request
// that meets a 401 with the old token; the stored tokens are left as they
// are. Requests without that token, and 401s that came after a redirect,
// are never retried and renew nothing. An exception from the renewal
// reaches the request that started it; the waiting ones get their 401.
//
// REQUIRES: `inner` not null; `context` outlives the transport. Thread-safe.
std::shared_ptr<http::Transport> NewTokenRenewingTransport(std::shared_ptr<http::Transport> inner,
                                                           PluginContext& context);

}  // namespace oxtel::host::plugin
