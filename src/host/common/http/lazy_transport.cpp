/*
 * Delays building a transport until a request needs one, then delegates to it.
 */
#include "host/common/http/lazy_transport.h"

#include <mutex>

namespace oxtel::host::http {
namespace {

class LazyTransport : public Transport {
 public:
  explicit LazyTransport(std::function<std::shared_ptr<Transport>()> make)
      : make_(std::move(make)) {}

  util::Result<Response> Send(const Request& request) override {
    // Concurrent first senders wait here until `made_` is set; if `make_` throws, the next Send
    // tries again.
    std::call_once(once_, [this] { made_ = make_(); });
    return made_->Send(request);
  }

 private:
  std::function<std::shared_ptr<Transport>()> make_;
  std::once_flag once_;
  std::shared_ptr<Transport> made_;
};

}  // namespace

std::shared_ptr<Transport> NewLazyTransport(std::function<std::shared_ptr<Transport>()> make) {
  return std::make_shared<LazyTransport>(std::move(make));
}

}  // namespace oxtel::host::http
