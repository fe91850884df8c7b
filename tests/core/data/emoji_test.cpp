/*
 * Checks the fixed emoji table for size, order and duplicates, and the conversion of hyphen-joined
 * hex codes into text, which borrows the table's form of a glyph where it has one.
 */
#include "core/emoji.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace pellix;

TEST(EmojiTable, SeventyTwoDistinctGlyphsInMenuOrder) {
  const auto& table = emojiTable();
  ASSERT_EQ(table.size(), 72);
  // Sets drop duplicates, so 72 entries in each prove that no glyph or name repeats.
  QSet<QString> glyphs, names;
  for (const EmojiChoice& e : table) {
    glyphs.insert(e.glyph);
    names.insert(e.name);
  }
  EXPECT_EQ(glyphs.size(), 72);
  EXPECT_EQ(names.size(), 72);
  EXPECT_EQ(table[0].name, QStringLiteral("thumbs_up"));
  EXPECT_EQ(table[1].glyph, QStringLiteral("\u2764\uFE0F"));
  EXPECT_EQ(table[5].name, QStringLiteral("clap"));
  EXPECT_EQ(table[43].name, QStringLiteral("100"));
  EXPECT_EQ(table[71].glyph, QStringLiteral("\U0001F64C"));
}

TEST(UnicodeEmoji, Codes) {
  struct Case {
    const char* code;
    std::optional<QString> glyph;
  };
  // Every part must be a valid character: "110000" has an allowed length but too high a value.
  // "2764" gains U+FE0F from the table, while "263a" stays bare. Seventeen parts are accepted, 18
  // are not.
  const Case cases[] = {
      {"1f44d", QStringLiteral("\U0001F44D")},
      {"2764", QStringLiteral("\u2764\uFE0F")},  // the table's form
      {"26a0", QStringLiteral("\u26A0\uFE0F")},
      {"1f468-200d-1f4bb", QStringLiteral("\U0001F468\u200D\U0001F4BB")},
      {"263a", QStringLiteral("\u263A")},  // not in the table
      {"d800", std::nullopt},              // surrogate
      {"1f", std::nullopt},                // a control character
      {"110000", std::nullopt},            // beyond Unicode
      {"1", std::nullopt},                 // too short
      {"1234567", std::nullopt},           // too long
      {"1f44d-", std::nullopt},
      {"zz", std::nullopt},
      {"", std::nullopt},
      {"41-41-41-41-41-41-41-41-41-41-41-41-41-41-41-41-41", QStringLiteral("AAAAAAAAAAAAAAAAA")},
      {"41-41-41-41-41-41-41-41-41-41-41-41-41-41-41-41-41-41", std::nullopt},  // 18 parts
  };
  for (const Case& c : cases) EXPECT_EQ(unicodeEmoji(std::string_view(c.code)), c.glyph) << c.code;
}
