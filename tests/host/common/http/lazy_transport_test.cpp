#include "host/common/http/lazy_transport.h"

#include <gtest/gtest.h>

namespace oxtel::host::http {
namespace {

struct Echo : Transport {
  util::Result<Response> Send(const Request& request) override {
    Response response;
    response.body = request.url;
    return response;
  }
};

TEST(LazyTransportTest, MakesTheTransportOnceOnTheFirstRequest) {
  int made = 0;
  auto transport = NewLazyTransport([&made] {
    ++made;
    return std::make_shared<Echo>();
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(transport->Send({.url = "http://a/"})->body, "http://a/");
  EXPECT_EQ(transport->Send({.url = "http://b/"})->body, "http://b/");
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace oxtel::host::http
