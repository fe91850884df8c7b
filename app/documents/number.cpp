/*
 * Converts between stored numbers and the text shown for them. numberText writes a double in its
 * shortest exact form; _number takes such text back to a double, decides from the format id and
 * the cleaned format code whether it is a date, a time or a percentage, and lays it out. Whenever
 * none of these applies, _number returns the text it was given, so its digits are not changed by
 * the round trip. The helpers for calendar days work on plain integers and use no time zone.
 */
#include "documents/number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pellix {

namespace {

std::optional<double> parseDouble(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // std::from_chars takes no plus sign, so the sign is handled by hand. Requiring a digit or a
  // point here also rejects a second sign and words such as "inf" and "nan", which from_chars
  // would accept.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched when it is out of range, so strtod is used to tell
    // overflow from underflow.
    v = std::strtod(std::string(s).c_str(), nullptr);  // infinity or zero
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Removes the parts of a format code that are not format letters: quoted text, bracketed sections
// and escaped characters. Otherwise the "d" in "[Red]0.0" would make a number look like a date;
// cleaned, the code is just "0.0".
std::string cleanCode(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) {
        out += code.substr(i);  // an unclosed quote is not a literal
        break;
      }
      i = close;
    } else if (c == '[') {
      size_t close = code.find(']', i + 2);
      if (close == std::string_view::npos) {
        // Without a closing bracket only the bracket itself is kept, and the scan goes on with the
        // next character.
        out += c;
        continue;
      }
      i = close;
    } else if (c == '\\') {
      ++i;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The tail after an unclosed quote was copied as it stood, so it is lowercased here.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end and lets one formula cover
  // the month lengths. For 1970-01-01 the year becomes 1969, the era 4 and the day within the era
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. Months come out counted from March, so January and February are
// moved to the following year at the end.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

std::string _number(std::string_view value, int formatId, int dateSystem, std::optional<std::string_view> code) {
  std::optional<double> parsed = parseDouble(value);
  if (!parsed || !std::isfinite(*parsed)) return std::string(value);
  double number = *parsed;

  std::string cleaned = cleanCode(code.value_or(""));
  bool dateLike = formatId == 14 || formatId == 15 || formatId == 16 || formatId == 17 || formatId == 22 ||
                  cleaned.find_first_of("yd") != std::string::npos;
  bool timeLike = (formatId >= 18 && formatId <= 22) || formatId == 45 || cleaned.find('h') != std::string::npos;

  // Negative and very large numbers are not turned into dates, but they can still be shown as
  // percentages.
  if ((!dateLike && !timeLike) || number < 0 || number >= 2'958'000) {
    if (formatId == 9 || formatId == 10 || cleaned.find('%') != std::string::npos) {
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.6f", number * 100);
      std::string s = buf;
      // Trailing zeros are cut only after a decimal point: 0.125 gives "12.500000" and then
      // "12.5". A tiny negative value shrinks to "-0", which is shown as "0".
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      if (s == "-0") s = "0";
      return s + "%";
    }
    return std::string(value);
  }

  // In the 1900 system day 60 is 29 February 1900, a date that never existed, so the stored number
  // is returned.
  if (dateSystem == 1900 && std::floor(number) == 60) return std::string(value);

  // The base shifts by a day around that false date: 59 counts from 31 December 1899 and gives 28
  // February, 61 counts from 30 December and gives 1 March.
  int64_t baseDays = dateSystem == 1904 ? daysFromCivil(1904, 1, 1)
                     : number < 60      ? daysFromCivil(1899, 12, 31)
                                        : daysFromCivil(1899, 12, 30);
  // Rounding to milliseconds first absorbs the error of binary fractions, so a time just short of
  // a full second is not cut to the second before.
  int64_t ms = baseDays * 86'400'000 + std::llround(number * 86'400'000.0);
  // Rounds down for dates before 1970 as well: -1 ms is day -1 with 86399999 ms left, which keeps
  // the time of day from being negative.
  int64_t days = ms >= 0 ? ms / 86'400'000 : (ms - 86'399'999) / 86'400'000;
  int64_t msOfDay = ms - days * 86'400'000;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int64_t seconds = msOfDay / 1000;

  char date[64], time[32];
  std::snprintf(date, sizeof date, "%02u.%02u.%04lld", d, m, static_cast<long long>(y));
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  if (dateLike && timeLike) return std::string(date) + " " + time;
  return dateLike ? std::string(date) : std::string(time);
}

std::string numberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return std::signbit(v) ? "-0" : "0";

  // Shortest round-trip digits and exponent, then laid out per ECMA-262.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, end - buf);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;  // position of the decimal point

  std::string out = v < 0 ? "-" : "";
  // The digits carry no point, and n says where it belongs. 1500 has digits "15" and n = 4, so two
  // zeros are added; 1234.5 has "12345" and n = 4, so it is split; 0.00012 has "12" and n = -3, so
  // three zeros go in front.
  if (k <= n && n <= 21) {
    out += digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(-n, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace pellix
