// Encodings of request data: query and form values, URL path segments and
// multipart/form-data bodies. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtel::host::http {

// One name/value pair of a query or a form, in the order it is sent.
using FormField = std::pair<std::string, std::string>;

// Form encoding of one query or form value: letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte becomes "%XX" (upper-case hex). So
// "a&b=c d" gives "a%26b%3Dc+d".
std::string QueryEscape(std::string_view value);

// Percent-encodes `value` so that it stays one URL path segment: letters,
// digits, "-_.~" and "$&+:=@" stay, every other byte (including "/", "?",
// ";", "," and the blank) becomes "%XX".
std::string EscapePathSegment(std::string_view value);

// application/x-www-form-urlencoded text of `fields`: name=value pairs, both
// through QueryEscape, joined by "&" in the given order; "" for no fields.
std::string EncodeForm(const std::vector<FormField>& fields);

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name{};                     // the form field name
  std::optional<std::string> filename{};  // set: a file part
  std::string content_type{};             // file parts only; "" means application/octet-stream
  std::string content{};                  // sent byte for byte
};

// A finished multipart body and the Content-Type header value that names its
// boundary ("multipart/form-data; boundary=<boundary>").
struct MultipartBody {
  std::string content_type{};
  std::string bytes{};
};

// Encodes `parts` in order. A file part's header is
//   Content-Disposition: form-data; name="<name>"; filename="<filename>"
//   Content-Type: <content_type or application/octet-stream>
// and a plain field's header is only its Content-Disposition without a file
// name. In both quoted texts every backslash and double quote is preceded by
// a backslash, and CR, LF and NUL are written as %0D, %0A and %00 so that no
// name can start a header line of its own. The boundary is 60 random hex
// digits, fresh for each call. Lines end with CRLF.
// The last part's content becomes the body itself, without a copy when it
// has room for the rest.
MultipartBody EncodeMultipart(std::vector<MultipartPart> parts);

// A request body read from disk while it is sent: `head`, then the bytes of
// the file at `path`, then `tail`.
struct FileBody {
  std::string head{};
  std::string path{};
  std::string tail{};
};

// A multipart body whose last part's content is a file on disk, and its
// Content-Type header value.
struct MultipartFileBody {
  std::string content_type{};
  FileBody body{};
};

// Encodes `parts` as EncodeMultipart does, except that the content of the
// last part (normally a file part, whose `content` is ignored) is the file
// at `path`, read only when the body is sent. The bytes sent are those
// EncodeMultipart gives when that content is the file's content. `parts`
// must not be empty.
MultipartFileBody EncodeMultipartFile(const std::vector<MultipartPart>& parts, std::string path);

}  // namespace oxtel::host::http
