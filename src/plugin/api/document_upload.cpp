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

// A regular file this process may read.
bool isStreamable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

sdk::http::MultipartPart filePart(const std::string& filePath, std::string content = {}) {
  return {.name = "file",
          .filename = filePath,
          .content_type = "application/octet-stream",
          .content = std::move(content)};
}

}  // namespace

util::Status attachDocumentFile(sdk::http::Request& request, const std::string& filePath) {
  if (isStreamable(filePath)) {
    auto form = sdk::http::EncodeMultipartFile({filePart(filePath)}, filePath);
    request.headers.push_back({"Content-Type", std::move(form.content_type)});
    request.body_file = std::move(form.body);
    return {};
  }
  // A pipe or a device has no size before it is read, and a file that
  // cannot be opened gets its reason from the read.
  auto content = sdk::file_helpers::ReadWholeFile(filePath);
  if (!content) {
    return util::Fail(i18n::T(
        "Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
        {{"Path", filePath}, {"Error", content.error().message}}));
  }
  attachDocumentText(request, filePath, std::move(*content));
  return {};
}

void attachDocumentText(sdk::http::Request& request, const std::string& filePath,
                        std::string content) {
  auto form = sdk::http::EncodeMultipart({filePart(filePath, std::move(content))});
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  request.body = std::move(form.bytes);
}

}  // namespace oxtel::plugin::api
