/*
 * Encodes query values, path segments, URL-encoded forms and multipart/form-data bodies. Both
 * multipart encoders draw a random boundary and let FrameParts write everything but the last
 * part's content. EncodeMultipart then joins head, content and tail in memory, while
 * EncodeMultipartFile returns head, path and tail separately, so that a large file need not be
 * held in a string.
 */
#include "host/common/http/encoding.h"

#include <random>

namespace oxtel::host::http {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

// Quoted-string content of a Content-Disposition parameter.
std::string DispositionValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
      case '"':
        out += '\\';
        out += c;
        break;
      // A raw line break would end the header line inside the quoted value, so CR and LF become
      // %0D and %0A, and NUL becomes %00.
      case '\r':
      case '\n':
      case '\0':
        AppendPercent(out, static_cast<unsigned char>(c));
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RandomBoundary() {
  // A boundary must not occur in the content; 240 random bits make that a
  // non-issue without scanning the parts.
  std::random_device device;
  std::string boundary;
  while (boundary.size() < 60) {
    // Each draw supplies eight hex digits, lowest four bits first; the eighth draw stops after
    // four digits, at 60 characters.
    unsigned int bits = device();
    for (int i = 0; i < 8 && boundary.size() < 60; ++i, bits >>= 4)
      boundary += "0123456789abcdef"[bits & 0x0F];
  }
  return boundary;
}

}  // namespace

std::string QueryEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative; the cast keeps the shift in
    // AppendPercent within the digit table. The UTF-8 bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string EscapePathSegment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Unlike in QueryEscape, '+' stays literal here and a space becomes "%20". A '/' is escaped to
    // "%2F", so the value cannot split into two segments.
    const bool keep =
        IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += ch;
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Every field adds at least "=", so `out` is empty only before the first one, even when names
    // and values are empty.
    if (!out.empty()) out += '&';
    out += QueryEscape(name);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

namespace {

// The bytes of `parts` around the content of the last one: `head` ends with
// the blank line after the last part's header, `tail` is what follows its
// content.
struct Frame {
  std::string head;
  std::string tail;
};

Frame FrameParts(const std::vector<MultipartPart>& parts, const std::string& boundary) {
  Frame frame;
  std::string& bytes = frame.head;
  bool first = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const MultipartPart& part = parts[i];
    bytes += first ? "--" : "\r\n--";
    first = false;
    bytes += boundary;
    bytes += "\r\nContent-Disposition: form-data; name=\"";
    bytes += DispositionValue(part.name);
    bytes += '"';
    if (part.filename) {
      bytes += "; filename=\"";
      bytes += DispositionValue(*part.filename);
      bytes += "\"\r\nContent-Type: ";
      bytes += part.content_type.empty() ? "application/octet-stream" : part.content_type;
    }
    bytes += "\r\n\r\n";
    // The last content is left to the caller, which places it between head and tail; earlier
    // contents go inline.
    if (i + 1 < parts.size()) bytes += part.content;
  }
  frame.tail = "\r\n--" + boundary + "--\r\n";
  return frame;
}

std::string MultipartContentType(const std::string& boundary) {
  return "multipart/form-data; boundary=" + boundary;
}

}  // namespace

MultipartBody EncodeMultipart(std::vector<MultipartPart> parts) {
  const std::string boundary = RandomBoundary();
  Frame frame = FrameParts(parts, boundary);
  std::string bytes = parts.empty() ? std::string() : std::move(parts.back().content);
  // At most one allocation: a document of megabytes is not copied again
  // as the body grows.
  bytes.reserve(frame.head.size() + bytes.size() + frame.tail.size());
  // The content moves up inside the reserved buffer to make room for the head. With no parts the
  // head is empty and the body is just the closing boundary.
  bytes.insert(0, frame.head);
  bytes += frame.tail;
  return MultipartBody{MultipartContentType(boundary), std::move(bytes)};
}

// The last entry of `parts` describes the file: its name, filename and content type go into the
// head, but its `content` is not used, since the bytes at `path` take that place.
MultipartFileBody EncodeMultipartFile(const std::vector<MultipartPart>& parts, std::string path) {
  const std::string boundary = RandomBoundary();
  Frame frame = FrameParts(parts, boundary);
  return MultipartFileBody{MultipartContentType(boundary), FileBody{.head = std::move(frame.head),
                                                                    .path = std::move(path),
                                                                    .tail = std::move(frame.tail)}};
}

}  // namespace oxtel::host::http
