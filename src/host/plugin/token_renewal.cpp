#include "host/plugin/token_renewal.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/common/http/url.h"
#include "util/result.h"
#include "util/strings.h"

namespace oxtel::host::plugin {
namespace {

constexpr long kUnauthorized = 401;

// "bearer abc" -> "abc": the credential after the type word; the whole text
// when there is no blank.
std::string_view Credential(std::string_view authorization) {
  const std::size_t blank = authorization.find(' ');
  return blank == std::string_view::npos ? authorization : authorization.substr(blank + 1);
}

// The Authorization header of `request`, if any.
http::Header* AuthorizationOf(http::Request& request) {
  for (auto& header : request.headers) {
    if (util::EqualFoldAscii(header.name, "Authorization")) return &header;
  }
  return nullptr;
}

// `header` with its credential replaced by the credential of `token`; the
// request's own type word is kept.
void PutCredential(http::Header& header, std::string_view token) {
  const std::size_t blank = header.value.find(' ');
  const std::string type = blank == std::string::npos ? "" : header.value.substr(0, blank + 1);
  header.value = type + std::string(Credential(token));
}

// True when `response` came from the URL `request` was sent to, with no
// redirect on the way: the one place its Authorization header went to. A
// response without an effective URL proves nothing and counts as not.
bool AnsweredByTheRequestedUrl(const http::Request& request, const http::Response& response) {
  auto requested = http::ParseUrl(request.url);
  auto answered = http::ParseUrl(response.effective_url);
  if (!requested || !answered || !http::SameOrigin(*requested, *answered)) return false;
  http::AppendQuery(*requested, request.query);
  return http::FormatRequestUrl(*requested) == http::FormatRequestUrl(*answered);
}

class TokenRenewingTransport final : public http::Transport {
 public:
  TokenRenewingTransport(std::shared_ptr<http::Transport> inner, PluginContext& context)
      : inner_(std::move(inner)), context_(context) {}

  util::Result<http::Response> Send(const http::Request& request) override {
    http::Request sending = request;
    http::Header* authorization = AuthorizationOf(sending);
    if (authorization == nullptr) return inner_->Send(request);
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::kRenewed && Credential(authorization->value) == oldCredential_) {
        PutCredential(*authorization, newToken_);
      }
    }
    auto response = inner_->Send(sending);
    if (!response || response->status != kUnauthorized) return response;
    if (!AnsweredByTheRequestedUrl(sending, *response)) return response;

    const std::string sent(Credential(authorization->value));
    auto renewed = RenewedTokenFor(sent);  // throws SessionExpired
    if (!renewed) return response;
    PutCredential(*authorization, *renewed);
    return inner_->Send(sending);
  }

 private:
  // kRefused: the context could not renew (refusal_ says why); kBroken: the
  // renewal threw, or gave an empty token.
  enum class State { kIdle, kRenewing, kRenewed, kRefused, kBroken };

  // The new token to repeat a request with, after a 401 to credential
  // `sent`; none when the request is to keep its 401. Throws SessionExpired
  // when `sent` is the token whose renewal was refused.
  std::optional<std::string> RenewedTokenFor(const std::string& sent) {
    // Read before taking the lock: the context has locks of its own.
    const std::string session = context_.AccessToken();
    std::unique_lock lock(mutex_);
    while (true) {
      switch (state_) {
        case State::kIdle:
          if (sent.empty() || sent != Credential(session)) return std::nullopt;
          state_ = State::kRenewing;
          oldCredential_ = sent;
          lock.unlock();
          Renew();
          lock.lock();
          break;
        case State::kRenewing:
          changed_.wait(lock, [this] { return state_ != State::kRenewing; });
          break;
        case State::kRefused:
          if (sent != oldCredential_) return std::nullopt;
          throw SessionExpired{refusal_};
        case State::kBroken:
          return std::nullopt;
        case State::kRenewed:
          if (sent != oldCredential_) return std::nullopt;
          return newToken_;
      }
    }
  }

  // Runs without the lock held; publishes the outcome (also when the
  // context throws) and wakes the waiting requests.
  void Renew() {
    struct Publish {
      TokenRenewingTransport& self;
      std::optional<util::Result<std::string>> refreshed;
      ~Publish() {
        {
          std::lock_guard lock(self.mutex_);
          if (!refreshed || (*refreshed && (*refreshed)->empty())) {
            self.state_ = State::kBroken;
          } else if (*refreshed) {
            self.newToken_ = std::move(**refreshed);
            self.state_ = State::kRenewed;
          } else {
            self.refusal_ = std::move(refreshed->error().message);
            self.state_ = State::kRefused;
          }
        }
        self.changed_.notify_all();
      }
    } publish{*this, std::nullopt};
    publish.refreshed = context_.RefreshAccessToken();
  }

  std::shared_ptr<http::Transport> inner_;
  PluginContext& context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  std::string oldCredential_;  // the credential that met the first 401
  std::string newToken_;       // as stored: type word, blank, credential
  std::string refusal_;        // why the renewal was refused
};

}  // namespace

std::shared_ptr<http::Transport> NewTokenRenewingTransport(std::shared_ptr<http::Transport> inner,
                                                           PluginContext& context) {
  return std::make_shared<TokenRenewingTransport>(std::move(inner), context);
}

}  // namespace oxtel::host::plugin
