/*
 * Wraps another transport and describes each exchange in two printed blocks, one before the inner
 * Send and one after it. The credentials are gathered from the request once and passed to both
 * blocks, because an answer or an error text may echo them. The URL, header values, bodies and
 * error texts are masked before SafeText makes them printable, since secrets are searched for in
 * their raw spelling. The inner transport's result is handed back unchanged.
 */
#include "host/common/http/tracing_transport.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/common/http/secret_mask.h"
#include "host/common/http/url.h"
#include "util/strings.h"
#include "util/timestamp.h"
#include "util/utf8.h"

namespace oxtel::host::http {
namespace {
// A NUL is valid UTF-8, so it needs a check of its own.
bool IsBinary(std::string_view bytes) {
  return bytes.find('\0') != std::string_view::npos || !util::IsValidUtf8(bytes);
}

// The error_code overload keeps a missing or unreadable file from failing the Send; its size then
// counts as 0.
std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(util::Utf8Path(path), error);
  return error ? 0 : size;
}

// Send takes no lock: the members are not reassigned after construction, and the blocks of
// concurrent calls may alternate.
class tracingTransport : public Transport {
 public:
  tracingTransport(std::shared_ptr<Transport> inner, std::function<void(std::string_view)> print,
                   TracingOptions options)
      : inner_(std::move(inner)), print_(std::move(print)), options_(std::move(options)) {}

  util::Result<Response> Send(const Request& request) override {
    const std::vector<std::string> secrets = CollectSecrets(request);
    // Each block ends with a blank line, which sets it apart from the next.
    print_(RequestBlock(request, secrets) + "\n");
    // The request block is already out here, so a Send that hangs still leaves its request in the
    // trace.
    util::Result<Response> response = inner_->Send(request);
    print_(ResponseBlock(request, response, secrets) + "\n");
    return response;
  }

 private:
  std::string Stamp() const {
    const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
    return util::UtcTimestamp(now);
  }

  // The body as the trace shows it: masked, cut and safe to print, or a
  // summary when it is no text.
  std::string ShownBody(std::string_view bytes, const std::vector<std::string>& secrets) const {
    if (IsBinary(bytes)) return "[" + std::to_string(bytes.size()) + " bytes of binary data]";
    // Masking comes before the cut: a secret lying across the limit would otherwise be split and
    // no longer match. The limit therefore counts masked bytes, not received ones.
    std::string masked = MaskSecrets(bytes, secrets);
    if (masked.size() <= options_.max_body_bytes) return util::SafeText(masked);
    // With a limit of 4096 and 5000 masked bytes, a three-byte character starting at 4095 has a
    // continuation byte at 4096, so the cut steps back to 4095 and 905 bytes are reported as left
    // out. masked[cut] is in range because the text is longer than the limit.
    std::size_t cut = options_.max_body_bytes;
    // Back to the start of a character, so the cut leaves no broken one.
    while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
    return util::SafeText(std::string_view(masked).substr(0, cut)) + "\n[... " +
           std::to_string(masked.size() - cut) + " more bytes not shown]";
  }

  static void AppendHeaders(std::string& block, const std::vector<Header>& headers,
                            const std::vector<std::string>& secrets) {
    for (const Header& header : headers) {
      block += util::SafeText(header.name);
      block += ": ";
      block += IsSecretHeader(header.name) ? std::string(kPrivateDataHidden)
                                           : util::SafeText(MaskSecrets(header.value, secrets));
      block += '\n';
    }
  }

  std::string RequestBlock(const Request& request, const std::vector<std::string>& secrets) const {
    std::string url = request.url;
    if (!request.query.empty()) {
      // "/x?a=1" with the field b=2 gives "/x?a=1&b=2".
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += EncodeForm(request.query);
    }
    std::string block = "REQUEST: [" + Stamp() + "]\n";
    block +=
        util::SafeText(request.method) + " " + util::SafeText(MaskSecrets(RedactUrl(url), secrets));
    block += '\n';
    AppendHeaders(block, request.headers, secrets);
    // A body that is set but empty prints nothing, and still keeps body_file from being described.
    if (request.body) {
      if (!request.body->empty()) block += "\n" + ShownBody(*request.body, secrets) + "\n";
    } else if (request.body_file) {
      const FileBody& file = *request.body_file;
      // A head of 120 bytes, a file of 1000 and a tail of 30 give 1150.
      const std::uintmax_t size = file.head.size() + FileSize(file.path) + file.tail.size();
      block += "\n[" + std::to_string(size) + " bytes";
      block += file.head.empty() && file.tail.empty() ? " read from the file " : ": the file ";
      block += util::SafeText(file.path);
      if (!file.head.empty() || !file.tail.empty()) block += " with a form around it";
      block += "]\n";
    }
    return block;
  }

  std::string ResponseBlock(const Request& request, const util::Result<Response>& response,
                            const std::vector<std::string>& secrets) const {
    std::string block = "RESPONSE: [" + Stamp() + "]\n";
    if (!response) {
      block += util::SafeText(MaskSecrets(response.error().message, secrets));
      block += '\n';
      return block;
    }
    block += "HTTP " + std::to_string(response->status) + "\n";
    AppendHeaders(block, response->headers, secrets);
    // A 2xx answer to a download went to the file, so its size is taken from disk; a 404 keeps its
    // body in memory and is shown like any other.
    const bool saved =
        !request.download_to.empty() && response->status >= 200 && response->status <= 299;
    if (saved) {
      block += "\n[" + std::to_string(FileSize(request.download_to)) + " bytes saved to " +
               util::SafeText(request.download_to) + "]\n";
    } else if (!response->body.empty()) {
      block += "\n" + ShownBody(response->body, secrets) + "\n";
    }
    return block;
  }

  std::shared_ptr<Transport> inner_;
  std::function<void(std::string_view)> print_;
  TracingOptions options_;
};

}  // namespace

std::shared_ptr<Transport> NewTracingTransport(std::shared_ptr<Transport> inner,
                                               std::function<void(std::string_view)> print,
                                               TracingOptions options) {
  return std::make_shared<tracingTransport>(std::move(inner), std::move(print), std::move(options));
}

}  // namespace oxtel::host::http
