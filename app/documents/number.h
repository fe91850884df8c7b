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

// The shortest text that reads back as `v`, written as ECMAScript writes
// numbers (plain digits from 1e-6 up to below 1e21, exponent form
// otherwise); negative zero is "-0".
std::string numberText(double v);

}  // namespace pellix
