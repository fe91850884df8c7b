// The document model's own limits, the parse entry, and the worker's reply
// format.
#include <gtest/gtest.h>

#include "builders.h"
#include "documents/office.h"
#include "documents/text.h"
#include "documents/wire.h"

namespace pellix {
namespace {

using test::view;

// Checks three parts on data built in memory: the limits and counters of Sheet, the size and kind
// checks at the start of Office::parse, and the OfficeWire encoding that carries an Office or a
// FileIssue as bytes. Sheet is driven through add and then read back by cell, rows and the
// counters. The counters measure texts added, not texts held, and the wire tests rely on that too.
// Failures are compared by the FileIssue thrown, which this helper returns, and a call that throws
// none fails the test.
FileIssue issueOf(const std::function<void()>& f) {
  try {
    f();
  } catch (FileIssue i) {
    return i;
  }
  ADD_FAILURE() << "no FileIssue";
  return FileIssue::cancelled;
}

TEST(SheetAdd, RangeIsCheckedBeforeTheText) {
  struct Case {
    int64_t row, column;
    std::string text;
  };
  // Rows run from 1 to 1,048,576 and columns from 0 to 16,383; each case is one step outside. The
  // last two have empty text, which is ignored at a valid position, but a bad position must be
  // refused first.
  for (const Case& c : std::vector<Case>{
           {0, 0, "x"}, {1'048'577, 0, "x"}, {1, -1, "x"}, {1, 16'384, "x"}, {0, 0, ""}, {1, 16'384, ""}}) {
    Sheet sheet("Лист");
    EXPECT_EQ(issueOf([&] { sheet.add(c.row, c.column, c.text); }), FileIssue::invalid) << c.row << ":" << c.column;
  }
  Sheet sheet("Лист");
  sheet.add(1'048'576, 16'383, "край");
  // An empty text in range leaves no trace: no cell, no row and no count.
  sheet.add(5, 7, "");
  EXPECT_EQ(sheet.cellCount(), 1);
  // The width is the highest used column plus one.
  EXPECT_EQ(sheet.columns(), 16'384);
  EXPECT_EQ(sheet.rows().size(), 1u);
}

TEST(SheetAdd, EmptySheetHasOneColumn) {
  Sheet sheet("Пусто");
  sheet.add(3, 9, "");
  // One is the minimum width, and the ignored text at column 9 does not widen the sheet.
  EXPECT_EQ(sheet.columns(), 1);
  EXPECT_EQ(sheet.cellCount(), 0);
  EXPECT_TRUE(sheet.rows().empty());
}

TEST(SheetAdd, SecondTextReplacesAndCountsAgain) {
  Sheet sheet("Лист");
  sheet.add(2, 1, "первый");
  sheet.add(1, 0, "a");
  sheet.add(2, 1, "второй");
  EXPECT_EQ(*sheet.cell(2, 1), "второй");
  // Three adds, although only two cells exist.
  EXPECT_EQ(sheet.cellCount(), 3);
  // The replaced text stays in the sum: 6 for the first, 1 for "a", 6 for the second. Replacing
  // the same cell over and over therefore still runs into the limits.
  EXPECT_EQ(sheet.charCount(), 6 + 1 + 6);  // UTF-16 code units
  ASSERT_EQ(sheet.rows().size(), 2u);
  EXPECT_EQ(sheet.rows()[0].number, 2);  // rows keep insertion order
  EXPECT_EQ(sheet.rows()[0].cells.size(), 1u);
}

TEST(SheetAdd, CellsOutOfOrderAreStillFoundAndReplaced) {
  Sheet sheet("Лист");
  // Columns arrive out of order and three of them repeat, so a lookup can rely neither on sorted
  // cells nor on the last one added.
  for (auto [column, text] :
       std::vector<std::pair<int, const char*>>{{5, "e"}, {7, "g"}, {2, "b"}, {9, "i"}, {2, "B"}, {5, "E"}, {7, "G"}}) {
    sheet.add(1, column, text);
    sheet.add(2, column, text);  // the rows take turns
  }
  for (int row : {1, 2}) {
    std::vector<std::pair<int, std::string>> cells;
    for (const SheetCell& c : sheet.rows()[row - 1].cells) cells.emplace_back(c.column, *c.text);
    // A replacement keeps the place of the first add, and cells stay in the order they came, not
    // by column.
    EXPECT_EQ(cells, (std::vector<std::pair<int, std::string>>{{5, "E"}, {7, "G"}, {2, "B"}, {9, "i"}})) << row;
    EXPECT_EQ(*sheet.cell(row, 2), "B");
    EXPECT_EQ(sheet.cell(row, 3), nullptr);
  }
  // Seven adds in each of two rows, though each row holds four cells.
  EXPECT_EQ(sheet.cellCount(), 14);
}

TEST(SheetAdd, CopiesAddTextsOfTheirOwn) {
  Sheet a("Лист");
  a.add(1, 0, "общий");
  // After the copy both sheets hold the first text, then each adds its own at the same position.
  // Neither add may show in the other sheet.
  Sheet b = a;
  a.add(1, 1, "только a");
  b.add(1, 1, "только b");
  EXPECT_EQ(*a.cell(1, 1), "только a");
  EXPECT_EQ(*b.cell(1, 1), "только b");
  EXPECT_EQ(*b.cell(1, 0), "общий");
}

TEST(SheetAdd, CellAndCharacterLimits) {
  Sheet cells("Лист");
  // Fills rows 1 to 100 with 1,000 columns each. All 100,000 fit, and the next add fails.
  for (int i = 0; i < 100'000; ++i) cells.add(1 + i / 1000, i % 1000, "x");
  EXPECT_EQ(issueOf([&] { cells.add(500, 0, "x"); }), FileIssue::complex);

  Sheet chars("Лист");
  // 4,999,998 plus the two units of the emoji is exactly 5,000,000, which is allowed. The next
  // letter is one unit over, though two bytes in UTF-8, so the limit counts UTF-16 units.
  chars.add(1, 0, std::string(4'999'998, 'a'));
  chars.add(1, 1, "😀");  // two UTF-16 code units
  EXPECT_EQ(chars.charCount(), 5'000'000);
  EXPECT_EQ(issueOf([&] { chars.add(1, 2, "ё"); }), FileIssue::complex);
}

TEST(SheetAdd, CharacterLimitIsComplex) {
  Sheet sheet("Лист");
  sheet.add(1, 0, std::string(5'000'000, 'a'));
  EXPECT_EQ(issueOf([&] { sheet.add(1, 1, "b"); }), FileIssue::complex);
}

TEST(OfficeParse, LengthAndKind) {
  std::vector<uint8_t> empty;
  // Length is judged before kind and content: an empty file and one byte over the maximum both
  // give large, though neither holds a valid document.
  EXPECT_EQ(issueOf([&] { Office::parse(empty, FileKind::docx); }), FileIssue::large);
  std::vector<uint8_t> tooLong(Office::kMaxBytes + 1, 0);
  EXPECT_EQ(issueOf([&] { Office::parse(tooLong, FileKind::xls); }), FileIssue::large);
  std::vector<uint8_t> some(10, 0);
  // A kind without an office reader is unsupported whatever the bytes are, while ten zero bytes
  // under a supported kind are invalid.
  EXPECT_EQ(issueOf([&] { Office::parse(some, FileKind::pdf); }), FileIssue::unsupported);
  EXPECT_EQ(issueOf([&] { Office::parse(some, FileKind::docx); }), FileIssue::invalid);
  EXPECT_EQ(issueOf([&] { Office::parse(some, FileKind::doc); }), FileIssue::invalid);
}

TEST(OfficeParse, FileOfExactlyTheLimitIsRead) {
  std::string pad = test::docx("<w:p><w:r><w:t>край</w:t></w:r></w:p>", {{"pad.bin", "", 0}});
  // Grow the stored padding entry until the archive is exactly 25 MiB.
  size_t extra = Office::kMaxBytes - pad.size();
  // Works because the entry is stored, not deflated: each padding byte adds exactly one byte to
  // the archive, and the same name keeps the headers the same size. The ASSERT guards this.
  std::string file = test::docx("<w:p><w:r><w:t>край</w:t></w:r></w:p>", {{"pad.bin", std::string(extra, 'p'), 0}});
  ASSERT_EQ(file.size(), Office::kMaxBytes);
  Office office = Office::parse(view(file), FileKind::docx);
  ASSERT_EQ(office.blocks.size(), 1u);
  EXPECT_EQ(office.blocks[0].text, "край");
}

TEST(OfficeParse, DocumentWithoutContentIsUnsupported) {
  // Neither an empty paragraph nor one with an empty text makes a block, and a document with no
  // blocks is refused.
  std::string file = test::docx("<w:p/><w:p><w:r><w:t></w:t></w:r></w:p><w:sectPr/>");
  EXPECT_EQ(issueOf([&] { Office::parse(view(file), FileKind::docx); }), FileIssue::unsupported);
}

TEST(Text, StrictUtf8) {
  // The last three cases are a value above U+10FFFF, a lead byte with nothing after it, and a
  // continuation byte with no lead.
  const std::pair<const char*, bool> cases[] = {
      {"plain", true},
      {"кириллица", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},  // overlongs, surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xD0", false},
      {"\x80", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(isUtf8(text), ok) << text;
  EXPECT_EQ(utf16Length("a😀ё"), 4u);
  // The lone surrogate becomes U+FFFD. Both literals are split before the b, which would otherwise
  // be read as a further hex digit.
  EXPECT_EQ(toUtf8(u"a\xD800"
                   u"b"),
            "a\xEF\xBF\xBD"
            "b");  // a lone surrogate
}

TEST(OfficeWire, RoundTripKeepsEverything) {
  Office office;
  office.blocks.push_back(WordBlock::paragraph("Заголовок", true));
  office.blocks.push_back(WordBlock::row({"a", "", "в"}));
  office.blocks.push_back(WordBlock::picture({0x89, 'P', 'N', 'G'}));
  Sheet sheet("Лист");
  auto shared = std::make_shared<const std::string>("общая");
  sheet.add(3, 2, shared);
  sheet.add(1, 0, shared);
  // Replaces the text at (1, 0), so the sheet holds two cells but has counted three adds. The wire
  // has to carry these counts, as the receiver could not work them out from the cells.
  sheet.add(1, 0, "замена");
  office.sheets.push_back(std::move(sheet));

  std::vector<uint8_t> wire = OfficeWire::encode(office);
  auto decoded = OfficeWire::decode(wire);
  ASSERT_TRUE(std::holds_alternative<Office>(decoded));
  const Office& back = std::get<Office>(decoded);
  EXPECT_EQ(back.blocks, office.blocks);
  ASSERT_EQ(back.sheets.size(), 1u);
  const Sheet& s = back.sheets[0];
  EXPECT_EQ(s.name(), "Лист");
  EXPECT_EQ(s.cellCount(), 3);
  EXPECT_EQ(s.charCount(), 5 + 5 + 6);
  EXPECT_EQ(s.columns(), 3);
  EXPECT_EQ(*s.cell(3, 2), "общая");
  EXPECT_EQ(*s.cell(1, 0), "замена");
  // Row 3 was added first and stays first after decoding.
  EXPECT_EQ(s.rows()[0].number, 3);

  auto issue = OfficeWire::decode(OfficeWire::encode(FileIssue::encrypted));
  EXPECT_EQ(std::get<FileIssue>(issue), FileIssue::encrypted);
}

TEST(OfficeWire, GarbledRepliesAreInvalid) {
  Office office;
  office.blocks.push_back(WordBlock::paragraph("текст"));
  std::vector<uint8_t> good = OfficeWire::encode(office);
  // Two cases come from a valid reply, one byte short and one byte long, so decode has to use up
  // its input exactly.
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {good.begin(), good.end() - 1},  // cut short
      [&] {
        auto b = good;
        b.push_back(0);
        return b;
      }(),                                                                 // trailing byte
      {0x82, 0x01, 0x64, 'n', 'o', 'p', 'e'},                              // unknown issue
      {0x9f, 0x00, 0xff},                                                  // indefinite length
      {0x84, 0x00, 0x80, 0x80, 0x80},                                      // no blocks and no sheets
      {0x84, 0x00, 0x80, 0x81, 0x83, 0x00, 0x62, 0xC3, 0x28, 0xF4, 0x80},  // text not UTF-8
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(issueOf([&] { OfficeWire::decode(bad[i]); }), FileIssue::invalid) << i;
  }
}

}  // namespace
}  // namespace pellix
