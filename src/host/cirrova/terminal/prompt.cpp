#include "host/cirrova/terminal/prompt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/cirrova/terminal/color.h"
#include "util/os/terminal.h"
#include "util/process_exit.h"
#include "util/strings.h"

namespace oxtel::host::terminal {
namespace {

// ---------------------------------------------------------------------------
// Reading answers.

[[noreturn]] void endInterrupted() { throw util::ProcessExit{2}; }

// One line from the terminal `fd` with echo off, without the line break. An
// interrupt or termination signal during the read restores the terminal
// first and then ends the program with status 2.
util::Result<std::string> readPassword(int fd) {
  auto line = util::os::Terminals().ReadHiddenLine(fd);
  if (!line) return util::Fail("input could not be read: " + line.error().text);
  if (line->end == util::os::LineEnd::kInterrupted) endInterrupted();
  if (line->end == util::os::LineEnd::kEndOfInput && line->text.empty()) {
    return util::Fail(std::string(ErrInputEnded));
  }
  return std::move(line->text);
}

// One line from `in`: the bytes up to "\n" or the end of the stream, without
// surrounding white space. A stream that yields nothing has ended.
util::Result<std::string> readLine(std::istream& in) {
  std::string line;
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return util::Fail(std::string(ErrInputEnded));
  return std::string(util::TrimSpace(line));
}

// ---------------------------------------------------------------------------
// Conversion of answers.

template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// A decimal integer: an optional sign, then one or more digits.
bool isDecimalInteger(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `text` as a T; a number T cannot hold is out of range, never wrapped.
template <class T>
util::Result<T> parseInteger(std::string_view text) {
  if (!isDecimalInteger(text)) return util::Fail(std::string(ErrInputNotNumber));
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The magnitude first, so that the least value of a signed type fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) {
    return util::Fail(std::string(ErrInputOutOfRange));
  }
  if (!negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return util::Fail(std::string(ErrInputOutOfRange));
    }
    return static_cast<T>(magnitude);
  }
  if (magnitude == 0) return T{0};
  if constexpr (std::is_unsigned_v<T>) {
    return util::Fail(std::string(ErrInputOutOfRange));
  } else {
    // -min is max + 1 in two's complement.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return util::Fail(std::string(ErrInputOutOfRange));
    return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  }
}

// `text` as a T; a finite number beyond T's range is out of range.
template <class T>
util::Result<T> parseFloat(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      return util::Fail(std::string(ErrInputNotFloatNumber));
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || text.empty()) {
    return util::Fail(std::string(ErrInputNotFloatNumber));
  }
  if (error == std::errc::result_out_of_range) return util::Fail(std::string(ErrInputOutOfRange));
  if (error != std::errc()) return util::Fail(std::string(ErrInputNotFloatNumber));
  if constexpr (std::is_same_v<T, float>) {
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
      return util::Fail(std::string(ErrInputOutOfRange));
    }
  }
  return static_cast<T>(value);
}

util::Result<bool> parseBool(std::string_view text) {
  const std::string lowered = util::ToLowerAscii(text);
  if (lowered == "y" || lowered == "yes") return true;
  if (lowered == "n" || lowered == "no") return false;
  return util::Fail(std::string(ErrInputNotBool));
}

// `text` converted to the kind of `current`.
template <class T>
util::Result<T> convert(std::string_view text, const T& current);

util::Result<PromptValue> convertHeld(std::string_view text, const PromptValue& current) {
  return std::visit(
      [text](const auto& held) -> util::Result<PromptValue> {
        OXTEL_TRY_ASSIGN(auto value, convert(text, held));
        return PromptValue(std::move(value));
      },
      current);
}

template <class T>
util::Result<T> convert(std::string_view text, const T& current) {
  if constexpr (std::is_same_v<T, bool>) {
    return parseBool(text);
  } else if constexpr (kIsInteger<T>) {
    return parseInteger<T>(text);
  } else if constexpr (std::is_floating_point_v<T>) {
    return parseFloat<T>(text);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(text);
  } else {
    static_assert(std::is_same_v<T, PromptValue>);
    return convertHeld(text, current);
  }
}

// Stores `text`, converted, into the variable `dest` points to; on error the
// variable keeps its value.
util::Status resolveValue(const Destination& dest, std::string_view text) {
  return std::visit(
      [text](auto* variable) -> util::Status {
        OXTEL_TRY_ASSIGN(auto value, convert(text, *variable));
        *variable = std::move(value);
        return {};
      },
      dest);
}

// ---------------------------------------------------------------------------
// Showing values and types.

std::string showNumber(auto value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The current value as the question shows it between parentheses.
template <class T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (kIsInteger<T>) {
    return std::to_string(
        static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return showNumber(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else {
    static_assert(std::is_same_v<T, PromptValue>);
    return std::visit([](const auto& held) { return show(held); }, value);
  }
}

template <class T>
std::string_view typeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool*";
  if constexpr (std::is_same_v<T, std::int8_t>) return "std::int8_t*";
  if constexpr (std::is_same_v<T, std::int16_t>) return "std::int16_t*";
  if constexpr (std::is_same_v<T, std::int32_t>) return "std::int32_t*";
  if constexpr (std::is_same_v<T, std::int64_t>) return "std::int64_t*";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "std::uint8_t*";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "std::uint16_t*";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "std::uint32_t*";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "std::uint64_t*";
  if constexpr (std::is_same_v<T, float>) return "float*";
  if constexpr (std::is_same_v<T, double>) return "double*";
  if constexpr (std::is_same_v<T, std::string>) return "std::string*";
  if constexpr (std::is_same_v<T, PromptValue>) return "PromptValue*";
}

std::string_view destinationType(const Destination& dest) {
  return std::visit(
      [](auto* variable) { return typeName<std::remove_pointer_t<decltype(variable)>>(); }, dest);
}

bool isNull(const Destination& dest) {
  return std::visit([](auto* variable) { return variable == nullptr; }, dest);
}

// Whether `dest` is, or holds, a yes/no; and that value.
bool isBool(const Destination& dest, bool& current) {
  if (auto* const* flag = std::get_if<bool*>(&dest)) {
    current = **flag;
    return true;
  }
  if (auto* const* holder = std::get_if<PromptValue*>(&dest)) {
    if (const bool* flag = std::get_if<bool>(*holder)) {
      current = *flag;
      return true;
    }
  }
  return false;
}

}  // namespace

Prompt::Prompt(std::string message, std::vector<std::string> choices, PromptOptions options,
               std::istream& reader, int reader_fd, std::ostream& writer)
    : message_(std::move(message)),
      choices_(std::move(choices)),
      options_(std::move(options)),
      reader_(reader),
      reader_fd_(reader_fd),
      writer_(writer) {}

util::Status Prompt::Resolve(Destination dest) {
  return choices_.empty() ? resolveSingle(dest) : resolveChoices(dest);
}

util::Status Prompt::resolveSingle(Destination dest) {
  if (isNull(dest)) return util::Fail(message_ + " (invalid destination: nil)");
  if (const auto* holder = std::get_if<PromptValue*>(&dest);
      holder != nullptr && (*holder)->valueless_by_exception()) {
    return util::Fail(message_ +
                      " (invalid destination: pointer to an interface of an unknown type empty)");
  }

  std::string question = message_;
  if (!options_.HideDefault) {
    bool current = false;
    if (isBool(dest, current)) {
      question += options_.Required ? " [y/n]" : current ? " [Y/n]" : " [y/N]";
    } else if (!options_.Required) {
      question += " (" + std::visit([](auto* variable) { return show(*variable); }, dest) + ")";
    }
  }

  for (;;) {
    OXTEL_TRY_ASSIGN(auto answer, read(question));
    if (answer.empty()) {
      if (!options_.Required) return {};
      if (options_.NoLoop) return util::Fail(std::string(ErrInputEmpty));
      writeLine(FailureColor("Enter a value."));
      continue;
    }
    util::Status result = options_.ValidateFunc ? options_.ValidateFunc(answer) : util::Status();
    if (result) result = resolveValue(dest, answer);
    if (result) return {};
    if (options_.NoLoop) return result;
    writeLine(FailureColor("Invalid input: " + result.error().message));
  }
}

util::Status Prompt::resolveChoices(Destination dest) {
  auto* const* text = std::get_if<std::string*>(&dest);
  if (text == nullptr) {
    return util::Fail(
        message_ + " (unsupported destination type: " + std::string(destinationType(dest)) + ")");
  }
  std::string* const selected = *text;
  if (selected == nullptr) return util::Fail(message_ + " (invalid destination: nil)");

  std::string question = message_;
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    question += "\n" + std::to_string(i + 1) + ". " + choices_[i];
  }
  question += "\nEnter a number";
  if (!options_.HideDefault && !options_.Required) {
    std::string current;
    for (std::size_t i = 0; i < choices_.size(); ++i) {
      if (choices_[i] == *selected) current = std::to_string(i + 1);
    }
    question += " (" + current + ")";
  }

  for (;;) {
    OXTEL_TRY_ASSIGN(auto answer, read(question));
    if (answer.empty()) {
      if (!options_.Required) return {};
      if (options_.NoLoop) return util::Fail(std::string(ErrInputEmpty));
      writeLine(FailureColor("Enter a number."));
      continue;
    }
    auto number = parseInteger<std::int64_t>(answer);
    if (number && (*number < 1 || static_cast<std::uint64_t>(*number) > choices_.size())) {
      number = util::Fail(std::string(ErrInputOutOfRange));
    }
    if (number) {
      *selected = choices_[static_cast<std::size_t>(*number - 1)];
      return {};
    }
    if (options_.NoLoop) return util::Fail(number.error());
    writeLine(FailureColor("Invalid selection: " + number.error().message));
  }
}

util::Result<std::string> Prompt::read(const std::string& question) {
  writer_ << question << PromptColor(">") << ' ';
  writer_.flush();
  const bool terminal = util::os::Terminals().IsTerminal(reader_fd_);
  util::Result<std::string> answer;
  // A hidden answer is read from the descriptor itself, where echo is
  // switched off; a line the stream has already taken in (typed ahead, and
  // echoed then) is read from the stream instead.
  if (terminal && options_.HideInput &&
      (reader_.rdbuf() == nullptr || reader_.rdbuf()->in_avail() <= 0)) {
    answer = readPassword(reader_fd_);
    if (answer) writeLine("");
  } else {
    answer = readLine(reader_);
    // A terminal has echoed the answer itself; from a pipe it is written
    // back, so that a transcript shows it, unless it is hidden.
    if (answer && !terminal) writeLine(options_.HideInput ? "" : *answer);
    if (answer && terminal && options_.HideInput) writeLine("");
  }
  // Without an answer the question's line is still ended.
  if (!answer) writeLine("");
  return answer;
}

void Prompt::writeLine(const std::string& text) {
  writer_ << text << '\n';
  writer_.flush();
}

}  // namespace oxtel::host::terminal
