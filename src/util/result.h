// Results of operations that can fail. The error is a value: what kind of
// failure it was, for the layers that decide on it (the retry layer, a
// caller that treats a missing file as empty), and the finished message that
// a caller shows to the user unchanged.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <utility>

namespace oxtel::util {

// What went wrong, as far as some caller decides on it; everything else is
// kOther. The system's kinds come from util::os::Error, the network's from
// the HTTP transport.
enum class ErrorKind {
  kOther,
  kTooLarge,  // more bytes than the limit allows
  // The system's.
  kNotFound,       // no such file or directory
  kExists,         // something is in the way: the name is taken, a directory not empty
  kPermission,     // access or the operation refused
  kNotADirectory,  // a step of the path, or what should be a directory, is none
  kIsADirectory,   // a directory where a file belongs
  kNoSpace,        // the disk or the user's quota is full
  kInterrupted,    // a signal arrived before the call did anything
  kCrossesLink,    // a symbolic link where none may be followed
  // The network's: a request that failed on its way, each of them transient.
  kRefused,          // the connection was refused
  kNotConnected,     // the host's name was not resolved, or the TLS handshake failed
  kConnectTimedOut,  // no connection within the time allowed
  kReset,            // the connection was reset or closed before a complete response
  kStalled,          // the transfer moved too slowly or stopped
  kCutShort,         // the response body ended before its announced length
  kTimedOut,         // connected, but no complete response within the time allowed
};

// Whether `kind` says that a request failed on its way in a way that may
// pass when it is sent again.
constexpr bool IsTransientFault(ErrorKind kind) { return kind >= ErrorKind::kRefused; }

// Whether `kind` says that no connection was made, so no byte of the request
// left.
constexpr bool NothingWasSent(ErrorKind kind) {
  return kind == ErrorKind::kRefused || kind == ErrorKind::kNotConnected ||
         kind == ErrorKind::kConnectTimedOut;
}

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  std::string message;  // finished, for the user

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an Error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message) {
  return Fail(Error{.kind = ErrorKind::kOther, .message = std::move(message)});
}
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return Fail(Error{.kind = kind, .message = std::move(message)});
}

// The first failure of `statuses` (all of them already computed), else
// success.
inline Status FirstFailure(std::initializer_list<Status> statuses) {
  for (const Status& status : statuses) {
    if (!status) return status;
  }
  return {};
}

}  // namespace oxtel::util

// Forwarding a failure in one line, inside a function whose result's error
// type is that of `expression`'s:
//   OXTEL_TRY(file.Write(text));              // returns its error, if any
//   OXTEL_TRY_ASSIGN(auto size, file.Size()); // declares `size` from its value
// Each evaluates `expression` once.
#define OXTEL_TRY(expression)                                        \
  do {                                                               \
    if (auto oxtel_try_result_ = (expression); !oxtel_try_result_) { \
      return std::unexpected(std::move(oxtel_try_result_).error());  \
    }                                                                \
  } while (false)

#define OXTEL_TRY_CONCAT_(a, b) a##b
#define OXTEL_TRY_NAME_(line) OXTEL_TRY_CONCAT_(oxtel_try_value_, line)
#define OXTEL_TRY_ASSIGN(declaration, expression) \
  OXTEL_TRY_ASSIGN_(OXTEL_TRY_NAME_(__LINE__), declaration, expression)
#define OXTEL_TRY_ASSIGN_(holder, declaration, expression)        \
  auto holder = (expression);                                     \
  if (!holder) return std::unexpected(std::move(holder).error()); \
  declaration = std::move(*holder)
