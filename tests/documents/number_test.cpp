// The cell number formatter and the number texts of the BIFF8 reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "documents/biff8.h"
#include "documents/number.h"

namespace pellix {
namespace {

// Checks how stored numbers become text or plain values. Each row of the first test sends a raw
// cell text, a format id, a date system and an optional format code through _number, and text that
// gives no usable number or date must come back as it was written. The shortest number text and
// the packed BIFF8 number are tested apart, and the tests share no state.
struct NumberCase {
  const char* value;
  int id;
  int system;
  std::optional<std::string_view> code;
  const char* shown;
};

// Serial 59 is 28 February 1900 and 61 is 1 March, so 60 has no date and stays a number. The 1904
// system counts from 0 and has no such gap.
TEST(Number, Table) {
  const NumberCase cases[] = {
      {"45000", 14, 1900, {}, "15.03.2023"},
      {"45000.5", 22, 1900, {}, "15.03.2023 12:00:00"},
      {"0.75", 20, 1900, {}, "18:00:00"},
      {"61", 14, 1900, {}, "01.03.1900"},
      {"59", 14, 1900, {}, "28.02.1900"},
      {"60", 14, 1900, {}, "60"},  // the 29 February 1900 that never was
      {"60.5", 22, 1900, {}, "60.5"},
      {"1", 14, 1900, {}, "01.01.1900"},
      {"0.99999999999", 22, 1900, {}, "01.01.1900 00:00:00"},  // rounds to midnight
      {"0", 14, 1904, {}, "01.01.1904"},
      {"60", 14, 1904, {}, "01.03.1904"},
      {"0.125", 10, 1900, {}, "12.5%"},
      {"1", 0, 1900, "0%", "100%"},
      {"0", 9, 1900, {}, "0%"},
      {"-0.5", 9, 1900, {}, "-50%"},
      {"0.3333333", 10, 1900, {}, "33.33333%"},
      {"-1", 14, 1900, {}, "-1"},
      {"2958000", 14, 1900, {}, "2958000"},
      {"2957999", 14, 1900, {}, "21.09.9998"},
      {"1234.5", 0, 1900, {}, "1234.5"},
      {"abc", 14, 1900, {}, "abc"},
      {"", 14, 1900, {}, ""},
      {" 45000 ", 14, 1900, {}, "15.03.2023"},
      {"4.5E4", 14, 1900, {}, "15.03.2023"},
      {"1e999", 14, 1900, {}, "1e999"},  // infinite: unchanged
      {"45000", 164, 1900, "dd/mm/yyyy", "15.03.2023"},
      {"45000.25", 165, 1900, "[$-409]h:mm AM/PM", "06:00:00"},
      {"45000", 166, 1900, "\"day\" 0", "45000"},  // "d" only inside a literal
      {"45000", 167, 1900, "[Red]0.00", "45000"},  // "d" only inside brackets
      {"45000", 168, 1900, "0\\d", "45000"},       // an escaped "d"
      {"1.5", 169, 1900, "[h]:mm:ss", "1.5"},      // the elapsed-hours marker is a bracketed section
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(_number(c.value, c.id, c.system, c.code), c.shown) << c.value << " id " << c.id;
  }
}

// Plain digits reach up to 1e20 and down to 1.5e-6; 1e21 and 1e-7 switch to an exponent.
TEST(NumberText, ShortestEcmaScriptForm) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1.5e-6, "0.0000015"},
      {123456789.125, "123456789.125"},
      {-2.5e-10, "-2.5e-10"},
      {44927, "44927"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(numberText(v), text);
}

// The lowest bit asks for a division by 100 and the next one marks a 30-bit signed integer;
// without that mark the upper 30 bits are the top of a double. So 403 is 100 with both bits set.
TEST(RkNumber, IntegersFloatsAndHundredths) {
  EXPECT_EQ(rkNumber(2), 0);
  EXPECT_EQ(rkNumber(6), 1);
  EXPECT_EQ(rkNumber(0xFFFFFFFE), -1);
  EXPECT_EQ(rkNumber(403), 1);  // 100 / 100
  EXPECT_EQ(rkNumber(0x3FF00000), 1.0);
  EXPECT_EQ(rkNumber(0x3FF00001), 0.01);
}

}  // namespace
}  // namespace pellix
