#include "support/fake_services.h"

#include <algorithm>

#include "util/strings.h"

namespace oxtel::testing {
namespace {

RecordedRequest Record(const httplib::Request& request, std::string body) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  if (auto mark = request.target.find('?'); mark != std::string::npos) {
    recorded.raw_query = request.target.substr(mark + 1);
  }
  recorded.query.insert(request.params.begin(), request.params.end());
  // httplib keeps headers in a case-insensitive multimap, so arrival order is
  // lost across names but kept among the values of one name.
  for (const auto& [name, value] : request.headers) {
    // The server library adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace_back(name, value);
  }
  recorded.body = std::move(body);
  return recorded;
}

void Reply(const FakeAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(answer.body, answer.content_type);
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::EqualFoldAscii(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (util::EqualFoldAscii(entry.first, name)) return true;
  }
  return false;
}

std::string RecordedRequest::Query(std::string_view name) const {
  auto found = query.find(std::string(name));
  return found == query.end() ? "" : found->second;
}

FakeAnswer JsonAnswer(std::string body, int status) {
  return FakeAnswer{status, std::move(body), "application/json", {}};
}

FakeService::FakeService(std::string address)
    : server_(std::make_unique<LoopbackServer>(std::move(address))) {
  Install();
}

FakeService::FakeService(const std::string& cert_path, const std::string& key_path,
                         std::string address)
    : server_(std::make_unique<LoopbackServer>(cert_path, key_path, std::move(address))) {
  Install();
}

FakeService::~FakeService() = default;

void FakeService::Install() {
  httplib::Server& server = server_->server();
  auto plain = [this](const httplib::Request& request, httplib::Response& response) {
    Reply(Serve(Record(request, request.body)), response);
  };
  // Bodies come through the content reader so that a multipart part keeps
  // its header as sent (a parsed request would only offer a map by name).
  auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
    std::string body;
    std::vector<RecordedPart> parts;
    if (request.is_multipart_form_data()) {
      reader(
          [&parts](const httplib::MultipartFormData& part) {
            parts.push_back(RecordedPart{part.name, part.filename, part.content_type, ""});
            return true;
          },
          [&parts](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&body](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
    }
    RecordedRequest recorded = Record(request, std::move(body));
    recorded.parts = std::move(parts);
    Reply(Serve(recorded), response);
  };
  // Headers and body leave in separate writes; without this, Nagle's
  // algorithm holds the body back for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  const std::string any = ".*";
  server.Get(any, plain);
  server.Options(any, plain);
  server.Post(any, httplib::Server::HandlerWithContentReader(with_body));
  server.Put(any, httplib::Server::HandlerWithContentReader(with_body));
  server.Patch(any, httplib::Server::HandlerWithContentReader(with_body));
  server.Delete(any, httplib::Server::HandlerWithContentReader(with_body));
  server_->Start();
}

FakeAnswer FakeService::Serve(const RecordedRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = routes_.find(std::make_pair(request.method, request.path));
    if (found == routes_.end() || found->second.answers.empty()) {
      return FakeAnswer{404, std::string(kUnscriptedBody), "text/plain", {}};
    }
    Route& route = found->second;
    // The last answer repeats once the others are spent, but an answer queued
    // after that is still next in line.
    handler = route.answers[std::min(route.served, route.answers.size() - 1)];
    ++route.served;
  }
  // Outside the lock, so a handler may look at the record or script more.
  return handler(request);
}

void FakeService::Answer(std::string_view method, std::string_view path, FakeAnswer answer) {
  Handle(method, path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void FakeService::Answer(std::string_view method, std::string_view path, int status,
                         std::string body, std::string content_type) {
  Answer(method, path, FakeAnswer{status, std::move(body), std::move(content_type), {}});
}

void FakeService::Handle(std::string_view method, std::string_view path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::make_pair(std::string(method), std::string(path))].answers.push_back(
      std::move(handler));
}

std::string FakeService::Url(std::string_view path) const { return server_->Url(path); }

std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::RequestsTo(std::string_view method,
                                                     std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t FakeService::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace oxtel::testing
