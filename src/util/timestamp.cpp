/*
 * Writes a time point as UTC text by splitting it into a calendar date and a clock time and
 * padding their fields with zeros.
 */
#include "util/timestamp.h"

namespace oxtel::util {
namespace {

// The sign goes before the zeros and does not count towards `width`: -5 at width 4 gives "-0005".
void AppendPadded(std::string& out, long long value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding goes towards the past, so half a second before 1970 becomes 23:59:59 on 1969-12-31.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  std::string text;
  text.reserve(20);
  AppendPadded(text, static_cast<int>(date.year()), 4);
  text += '-';
  AppendPadded(text, static_cast<unsigned>(date.month()), 2);
  text += '-';
  AppendPadded(text, static_cast<unsigned>(date.day()), 2);
  text += 'T';
  AppendPadded(text, clock.hours().count(), 2);
  text += ':';
  AppendPadded(text, clock.minutes().count(), 2);
  text += ':';
  AppendPadded(text, clock.seconds().count(), 2);
  text += 'Z';
  return text;
}

}  // namespace oxtel::util
