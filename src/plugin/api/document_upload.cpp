#include "plugin/api/document_upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "sdk/common/file_helpers/file_helpers.h"
#include "sdk/common/http/encoding.h"

namespace oxtel::plugin::api {
namespace {

util::Status unreadable(const std::string& filePath, const std::string& error) {
  return util::Fail(
      i18n::T("Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
              {{"Path", filePath}, {"Error", error}}));
}

sdk::http::MultipartPart filePart(const std::string& filePath, std::string content = {}) {
  return {.name = "file",
          .filename = filePath,
          .content_type = "application/octet-stream",
          .content = std::move(content)};
}

}  // namespace

util::Status attachDocumentFile(sdk::http::Request& request, const std::string& filePath) {
  struct stat info {};
  const bool found = ::stat(filePath.c_str(), &info) == 0;
  // A pipe or a device is never opened: it may block, or never end.
  if (found && !S_ISREG(info.st_mode)) {
    return unreadable(filePath, i18n::TranslateMessage("it is not a regular file", {}));
  }
  if (!found || ::access(filePath.c_str(), R_OK) != 0) {
    // The reason comes from the attempt to open it.
    auto content = sdk::file_helpers::ReadWholeFile(filePath);
    if (!content) return unreadable(filePath, content.error().message);
    attachDocumentText(request, filePath, std::move(*content));
    return {};
  }
  auto form = sdk::http::EncodeMultipartFile({filePart(filePath)}, filePath);
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  request.body_file = std::move(form.body);
  return {};
}

void attachDocumentText(sdk::http::Request& request, const std::string& filePath,
                        std::string content) {
  // Moved, not listed: a list's elements are copied, and this may be a
  // document of megabytes.
  std::vector<sdk::http::MultipartPart> parts;
  parts.push_back(filePart(filePath, std::move(content)));
  auto form = sdk::http::EncodeMultipart(std::move(parts));
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  request.body = std::move(form.bytes);
}

}  // namespace oxtel::plugin::api
