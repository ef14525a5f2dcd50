#include "plugin/api/document_upload.h"

#include <utility>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "host/common/http/encoding.h"
#include "plugin/i18n/i18n.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::api {
namespace {

util::Status unreadable(const std::string& filePath, const std::string& error) {
  return util::Fail(
      i18n::T("Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
              {{"Path", filePath}, {"Error", error}}));
}

host::http::MultipartPart filePart(const std::string& filePath, std::string content = {}) {
  return {.name = "file",
          .filename = filePath,
          .content_type = "application/octet-stream",
          .content = std::move(content)};
}

}  // namespace

util::Status attachDocumentFile(host::http::Request& request, const std::string& filePath) {
  util::os::FileSystem& files = util::os::Files();
  const auto info = files.Stat(filePath, util::os::Links::kFollow);
  // A pipe or a device is never opened: it may block, or never end.
  if (info && info->type != util::os::FileType::kRegular) {
    return unreadable(filePath, i18n::TranslateMessage("it is not a regular file", {}));
  }
  if (!info || !files.CheckAccess(filePath, util::os::Access::kRead)) {
    // The reason comes from the attempt to open it.
    auto content = host::file_helpers::ReadWholeFile(filePath);
    if (!content) return unreadable(filePath, content.error().message);
    attachDocumentText(request, filePath, std::move(*content));
    return {};
  }
  auto form = host::http::EncodeMultipartFile({filePart(filePath)}, filePath);
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  request.body_file = std::move(form.body);
  return {};
}

std::size_t attachDocumentText(host::http::Request& request, const std::string& filePath,
                               std::string content) {
  // Moved, not listed: a list's elements are copied, and this may be a
  // document of megabytes.
  std::vector<host::http::MultipartPart> parts;
  parts.push_back(filePart(filePath, std::move(content)));
  auto form = host::http::EncodeMultipart(std::move(parts));
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  // The one part's content follows the blank line that ends its header.
  const std::size_t offset = form.bytes.find("\r\n\r\n") + 4;
  request.body = std::move(form.bytes);
  return offset;
}

}  // namespace oxtel::plugin::api
