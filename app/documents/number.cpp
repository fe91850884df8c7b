/*
 * Turns stored numbers into date, time or percentage texts and writes doubles in ECMAScript form.
 * The constructor reduces a format to three flags; both show overloads hand a finite number to
 * shown, which picks the text by those flags. When shown gives nothing, the stored text comes
 * back: the caller's own string, or numberText for a double. Dates pass through a count of days
 * from 1970-01-01.
 */
#include "documents/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pellix {

namespace {

// from_chars takes no plus sign and would accept words such as inf, so the sign comes off here and
// a digit or point must follow. Anything left after the number, as in 12abc, fails the whole
// parse.
std::optional<double> parseDouble(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(s).c_str(), nullptr);  // infinity or zero
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Drops quoted literals, bracketed parts and escaped characters, whose letters say nothing about
// the kind of format. [Red]0.00 becomes 0.00; otherwise the d of Red would make it a date.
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
  // The tail of an unclosed quote was copied as it stood and is lowered here.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts a leap day last in its year. 1970-01-01 becomes year
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days come out before the division: doe 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

// Either the id or the code can set a flag, and neither clears what the other set. Id 22 sets both
// date and time.
NumberFormat::NumberFormat(int formatId, std::optional<std::string_view> code) {
  std::string cleaned = cleanCode(code.value_or(""));
  _date = formatId == 14 || formatId == 15 || formatId == 16 || formatId == 17 || formatId == 22 ||
          cleaned.find_first_of("yd") != std::string::npos;
  _time = (formatId >= 18 && formatId <= 22) || formatId == 45 || cleaned.find('h') != std::string::npos;
  _percent = formatId == 9 || formatId == 10 || cleaned.find('%') != std::string::npos;
}

std::string NumberFormat::show(std::string_view value, int dateSystem) const {
  std::optional<double> parsed = parseDouble(value);
  if (!parsed || !std::isfinite(*parsed)) return std::string(value);
  std::optional<std::string> text = shown(*parsed, dateSystem);
  return text ? std::move(*text) : std::string(value);
}

std::string NumberFormat::show(double number, int dateSystem) const {
  // The stored text reads back as exactly this number.
  if (!std::isfinite(number)) return numberText(number);
  std::optional<std::string> text = shown(number, dateSystem);
  return text ? std::move(*text) : numberText(number);
}

// The date, time or percentage text of a finite number; nothing when the
// stored text stands.
std::optional<std::string> NumberFormat::shown(double number, int dateSystem) const {
  if ((!_date && !_time) || number < 0 || number >= 2'958'000) {
    if (!_percent) return std::nullopt;
    // Room for the 309 digits a finite double can have before the point, plus sign, point and six
    // decimals. 0.125 gives 12.500000, trimmed to 12.5.
    char buf[400];
    char* end = std::to_chars(buf, buf + sizeof buf, number * 100, std::chars_format::fixed, 6).ptr;
    std::string s(buf, end);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -1e-10 rounds to -0.000000 and is trimmed to -0.
    if (s == "-0") s = "0";
    return s + "%";
  }

  // Day 60 of the 1900 system is 29 February 1900, which never existed, so the stored text stands.
  if (dateSystem == 1900 && std::floor(number) == 60) return std::nullopt;

  // That extra day shifts the base: 59 from 1899-12-31 is 28 February 1900, and 61 from 1899-12-30
  // is 1 March.
  int64_t baseDays = dateSystem == 1904 ? daysFromCivil(1904, 1, 1)
                     : number < 60      ? daysFromCivil(1899, 12, 31)
                                        : daysFromCivil(1899, 12, 30);
  // Rounding before the split makes 0.333333333 come out as 08:00:00, not 07:59:59, and lets a
  // value just short of midnight carry into the next day.
  int64_t ms = baseDays * 86'400'000 + std::llround(number * 86'400'000.0);
  // Rounds down rather than toward zero, since days before 1970 are negative; msOfDay then never
  // is.
  int64_t days = ms >= 0 ? ms / 86'400'000 : (ms - 86'399'999) / 86'400'000;
  int64_t msOfDay = ms - days * 86'400'000;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int64_t seconds = msOfDay / 1000;

  // DD.MM.YYYY and HH:MM:SS; the year has four digits at least.
  std::string out;
  auto two = [&](int64_t v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  if (_date) {
    two(d);
    out += '.';
    two(m);
    out += '.';
    char year[24];
    char* end = std::to_chars(year, year + sizeof year, y).ptr;
    for (ptrdiff_t n = end - year; n < 4; ++n) out += '0';
    out.append(year, end);
  }
  if (_date && _time) out += ' ';
  if (_time) {
    two(seconds / 3600);
    out += ':';
    two(seconds / 60 % 60);
    out += ':';
    two(seconds % 60);
  }
  return out;
}

std::string _number(std::string_view value, int formatId, int dateSystem, std::optional<std::string_view> code) {
  return NumberFormat(formatId, code).show(value, dateSystem);
}

std::string numberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // Handled before the integer cast below, which would lose the sign of negative zero.
  if (v == 0) return std::signbit(v) ? "-0" : "0";

  // Whole numbers below 2^53 are their own shortest digits.
  if (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v)) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v)).ptr);
  }

  // Shortest round-trip digits and exponent, then laid out per ECMA-262.
  char sci[64];
  char* sciEnd = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  char digits[32];
  int k = 0;
  const char* p = sci;
  for (; p < sciEnd && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so the plus of e+21 is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), sciEnd, exponent);
  int n = exponent + 1;  // position of the decimal point
  std::string_view all(digits, k);

  std::string out = v < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += all;
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += all.substr(0, n);
    out += '.';
    out += all.substr(n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += all;
  } else {
    out += all.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace pellix
