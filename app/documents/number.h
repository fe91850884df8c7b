// Display texts of stored numbers: Russian-style dates, times and
// percentages by a cell's number format, shared by the xlsx and xls readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// The display text of the stored number `value` under format `formatId`
// (built-in id) with the workbook's date system (1900 or 1904) and the
// format's code, if the workbook defines one. Anything that is not a date,
// time or percentage comes back as the stored text.
std::string _number(std::string_view value, int formatId, int dateSystem, std::optional<std::string_view> code);

// What a number format makes of numbers, worked out once for the many cells
// that share it; `show` gives the same texts as `_number`.
class NumberFormat {
 public:
  NumberFormat(int formatId, std::optional<std::string_view> code);

  // The display text of the stored text `value`.
  std::string show(std::string_view value, int dateSystem) const;
  // The display text of a number read from a binary record, whose stored
  // text is `numberText(number)`.
  std::string show(double number, int dateSystem) const;

 private:
  std::optional<std::string> shown(double number, int dateSystem) const;

  bool _date = false;
  bool _time = false;
  bool _percent = false;
};

// The shortest text that reads back as `v`, written as ECMAScript writes
// numbers (plain digits from 1e-6 up to below 1e21, exponent form
// otherwise); negative zero is "-0".
std::string numberText(double v);

}  // namespace pellix
