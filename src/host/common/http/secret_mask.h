// The masking of credentials in texts shown to people (the trace, the
// transport's error texts): the values of secret fields, the user
// information of URLs, the secret headers, and every other appearance of a
// credential a request carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/transport.h"

namespace oxtel::host::http {

// What replaces a secret in a trace.
inline constexpr std::string_view kPrivateDataHidden = "[PRIVATE DATA HIDDEN]";

// Whether the header `name` carries a credential (Authorization,
// Proxy-Authorization, Cookie, Set-Cookie; any case): its value is never
// shown.
bool IsSecretHeader(std::string_view name);

// The values `request` carries as credentials (secret headers, the bearer
// token alone, secret fields of its query and body, the user information of
// URLs and their passwords), each also in the spellings a peer may echo it
// in: form-encoded and JSON-escaped. Values shorter than 4 bytes are left
// out: masking every "1" would hide nothing and spoil the rest.
std::vector<std::string> CollectSecrets(const Request& request);

// `text` as a trace may show it when nothing is known of the request it
// came with: the user information of every URL removed ("scheme://user:pw@"
// as it stands, with JSON-escaped slashes or percent-encoded), as RedactUrl
// removes it from one URL; and the values of the fields access_token,
// refresh_token, id_token, password and client_secret replaced by
// kPrivateDataHidden, wherever such a field stands: as a JSON member with a
// string value (the name compared once unescaped, under Unicode case
// folding), or as a form or query field (the name compared once
// percent-decoded; the value ends at "&", "#", a blank, a quote, "<", ">"
// or a backslash other than a JSON-escaped "/", so the text around it
// stays).
// Also, when `secrets` are given (CollectSecrets of the request the text
// came with), every appearance of one of them.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace oxtel::host::http
