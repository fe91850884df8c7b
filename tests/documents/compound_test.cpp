// The compound file reader on crafted files, and the Word 97 and BIFF8
// readers on crafted streams.
#include <gtest/gtest.h>

#include "builders.h"
#include "documents/biff8.h"
#include "documents/compound.h"
#include "documents/office.h"
#include "issue.h"

namespace pellix {
namespace {

using test::Bytes;
using test::issueOf;

// Feeds crafted bytes to the compound file reader and to Office::parse, then checks either the
// decoded content or the FileIssue that comes out. A typical fault test builds a valid file, bends
// one field through an option, a patch callback or putU16/putU32, and compares what issueOf
// catches. Where a patch must know a stream's first sector, the file is built twice: the first
// build fills a CfbLayout, the second uses it. Word and BIFF streams are wrapped in a compound
// file, so their tests run through that reader as well. Filler data repeats every 256 bytes, so
// full sectors of it look alike.
Bytes filled(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST(Compound, HeaderRules) {
  Bytes good = test::compound({{"S", filled(100, 1)}});
  struct Case {
    const char* name;
    std::function<void(Bytes&)> patch;
  };
  // Offsets are those of the compound file header: 28 byte order, 30 sector shift, 32 mini sector
  // shift. The only sector shifts in use are 9 and 12, and the mini shift is 6, so 10 and 7 are
  // just outside the rules.
  const std::vector<Case> cases = {
      {"511 bytes", [](Bytes& b) { b.resize(511); }},
      {"signature", [](Bytes& b) { b[0] = 0; }},
      {"byte order", [](Bytes& b) { test::putU16(b, 28, 0xFEFF); }},
      {"sector shift 10", [](Bytes& b) { test::putU16(b, 30, 10); }},
      {"mini shift 7", [](Bytes& b) { test::putU16(b, 32, 7); }},
  };
  for (const Case& c : cases) {
    // Each case patches its own copy, so one broken rule cannot hide another and good stays valid
    // for the checks after the loop.
    Bytes b = good;
    c.patch(b);
    EXPECT_EQ(issueOf([&] { Compound f(b); }), FileIssue::invalid) << c.name;
  }
  Compound f(good);
  EXPECT_EQ(f.stream("S"), filled(100, 1));
  EXPECT_TRUE(Compound::listPrefix(good));
}

// Streams below 4096 bytes live in the mini stream in 64-byte pieces, larger ones in regular
// sectors. 4095 and 4096 bytes therefore sit on either side of the cutoff, and 70,000 bytes need a
// chain of 137 sectors at shift 9 or 18 at shift 12.
TEST(Compound, MiniAndRegularStreamsInBothSectorSizes) {
  for (int shift : {9, 12}) {
    Bytes file = test::compound(
        {{"small", filled(4095, 3)}, {"large", filled(4096, 5)}, {"big", filled(70'000, 9)}, {"empty", {}}},
        {.sectorShift = shift});
    Compound f(file);
    EXPECT_EQ(f.sectorSize(), 1u << shift);
    EXPECT_EQ(f.stream("small"), filled(4095, 3)) << shift;
    EXPECT_EQ(f.stream("large"), filled(4096, 5)) << shift;
    EXPECT_EQ(f.stream("big"), filled(70'000, 9)) << shift;
    EXPECT_TRUE(f.stream("empty").empty());
    EXPECT_EQ(issueOf([&] { f.stream("Small"); }), FileIssue::unsupported);  // names are case-sensitive
  }
}

TEST(Compound, DifatBeyondTheHeader) {
  test::CfbLayout layout;
  // The header has room for 109 FAT sector numbers. With 128 entries per FAT sector that covers
  // 13,952 sectors, or 7,143,424 bytes, so 7,500,000 bytes push the list into a DIFAT sector. The
  // two ASSERTs below confirm it, since the loop part patches that sector.
  Bytes data = filled(7'500'000, 11);
  Bytes file = test::compound({{"big", data}}, {}, &layout);
  ASSERT_GT(layout.fatSectors, 109u);
  ASSERT_GE(layout.difatSectors, 1u);
  Compound f(file);
  EXPECT_EQ(f.stream("big"), data);

  // A DIFAT chain that points back at itself.
  Bytes loop = file;
  // Header offset 68 holds the number of the first DIFAT sector, little-endian.
  uint32_t difat = loop[68] | loop[69] << 8 | loop[70] << 16 | loop[71] << 24;
  // Sector n starts at (n + 1) * 512 because the header takes the first 512 bytes. The last four
  // bytes of a DIFAT sector, at 508, name the next one.
  size_t last = (difat + 1) * 512 + 508;
  test::putU32(loop, last, difat);
  test::putU32(loop, 44, layout.fatSectors + 1);  // one more FAT sector than the DIFAT lists
  EXPECT_EQ(issueOf([&] { Compound g(loop); }), FileIssue::invalid);
}

TEST(Compound, ScatteredSectorsAreJoinedInChainOrder) {
  test::CfbLayout layout;
  Bytes data(10'000);
  // The i / 512 term shifts each sector's pattern by one, so sectors joined in the wrong order
  // change the result. The plain filler would give equal sectors and let such a mistake pass.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + i * 7);  // no two sectors alike
  // Built only for its layout. The second build has the same stream and options apart from the FAT
  // patch, so the start sector found here holds for it too.
  test::compound({{"big", data}}, {}, &layout);
  uint32_t start = layout.start["big"];
  // The chain's second and third sectors trade places on disk.
  Bytes file = test::compound({{"big", data}}, {.patchFat = [&](std::vector<uint32_t>& fat) {
                                // The chain becomes start, start + 2, start + 1, start + 3 and
                                // onwards. All three links have to change together, or sectors
                                // would be skipped or visited twice.
                                fat[start] = start + 2;
                                fat[start + 2] = start + 1;
                                fat[start + 1] = start + 3;
                              }});
  auto at = [&](uint32_t sector) { return file.begin() + (sector + 1) * 512; };
  // Moves the bytes to match the new links: the second 512 bytes of the data now lie in sector
  // start + 2 and the third in start + 1. Read in chain order, the stream is still equal to data.
  std::swap_ranges(at(start + 1), at(start + 2), at(start + 2));
  Compound f(file);
  EXPECT_EQ(f.stream("big"), data);

  // Read where it lies: in place within a run, copied across runs.
  StreamRuns runs = f.runs("big");
  ASSERT_EQ(runs.size(), data.size());
  // Bytes 100 to 499 lie within the first sector, so the result is a pointer into the file's own
  // buffer, not a copy.
  EXPECT_EQ(runs.find(100, 400), file.data() + (start + 1) * 512 + 100);
  // Bytes 500 to 523 cross the border at 512, and the next sector of the chain is not the next one
  // on disk. No single pointer can cover them, hence null.
  EXPECT_EQ(runs.find(500, 24), nullptr);
  Bytes across(1200);
  // Bytes 300 to 1499 come from three separate runs: 212 from the first sector, 512 from the
  // second and 476 from the third.
  runs.copy(300, across.size(), across.data());
  EXPECT_EQ(across, Bytes(data.begin() + 300, data.begin() + 1500));
  // 9,000 + 1,001 is one byte past the 10,000 of the stream. The refusal has to come before any
  // byte is written, since across holds only 1,200.
  EXPECT_EQ(issueOf([&] { runs.copy(9'000, 1'001, across.data()); }), FileIssue::invalid);
}

TEST(Compound, ChainFaults) {
  test::CfbLayout layout;
  Bytes plain = test::compound({{"big", filled(10'000, 1)}}, {}, &layout);
  uint32_t start = layout.start["big"];

  Bytes looped = test::compound({{"big", filled(10'000, 1)}}, {.patchFat = [&](std::vector<uint32_t>& fat) {
                                  fat[start + 3] = start + 1;  // back into its own chain
                                }});
  // Construction stands outside the check on purpose: a bad stream chain must not stop the file
  // from opening, and shows only when that stream is read. The next two cases work the same way.
  Compound a(looped);
  EXPECT_EQ(issueOf([&] { a.stream("big"); }), FileIssue::invalid);

  Bytes cut = test::compound({{"big", filled(10'000, 1)}}, {.patchFat = [&](std::vector<uint32_t>& fat) {
                               // Leaves six sectors, 3,072 bytes, for a stream whose directory
                               // entry still says 10,000.
                               fat[start + 5] = Compound::kEndOfChain;  // ends early
                             }});
  Compound b(cut);
  EXPECT_EQ(issueOf([&] { b.stream("big"); }), FileIssue::invalid);

  // The very first link names sector 1,000,000, far beyond the end of the file.
  Bytes outside = test::compound({{"big", filled(10'000, 1)}},
                                 {.patchFat = [&](std::vector<uint32_t>& fat) { fat[start] = 1'000'000; }});
  Compound c(outside);
  EXPECT_EQ(issueOf([&] { c.stream("big"); }), FileIssue::invalid);

  Bytes tooManyFat = plain;
  // Header offset 44 is the number of FAT sectors. A thousand of them would take 512,000 bytes,
  // far more than this file has, and the constructor reports that as complex, not invalid.
  test::putU32(tooManyFat, 44, 1000);
  EXPECT_EQ(issueOf([&] { Compound d(tooManyFat); }), FileIssue::complex);
}

TEST(Compound, DirectoryWalk) {
  // A sibling that points back to an entry already visited.
  Bytes cycle = test::compound({{"A", filled(10, 1)}, {"B", filled(10, 2)}},
                               {.patchDirectory = [](Bytes& dir) { test::putU32(dir, 2 * 128 + 72, 1); }});
  EXPECT_EQ(issueOf([&] { Compound f(cycle); }), FileIssue::complex);

  // The name EncryptionInfo at the top level is enough: the constructor reports encryption even
  // though a WordDocument stream is there too.
  Bytes encrypted = test::compound({{"WordDocument", filled(10, 1)}, {"EncryptionInfo", filled(10, 2)}});
  EXPECT_EQ(issueOf([&] { Compound f(encrypted); }), FileIssue::encrypted);

  Bytes nested = test::compound({{"Top", filled(10, 1)}, {"Inner", filled(10, 2), "Storage"}});
  Compound f(nested);
  EXPECT_EQ(f.stream("Top"), filled(10, 1));
  // Lookup covers the top level only. A stream inside a storage counts as absent and gives the
  // same issue as an unknown name, while the file itself opens.
  EXPECT_EQ(issueOf([&] { f.stream("Inner"); }), FileIssue::unsupported);

  Bytes badName =
      test::compound({{"A", filled(10, 1)}}, {.patchDirectory = [](Bytes& dir) { test::putU16(dir, 128 + 64, 66); }});
  // Offset 64 of an entry is its name length in bytes. The name field holds 64 bytes, so 66 cannot
  // be right.
  EXPECT_EQ(issueOf([&] { Compound g(badName); }), FileIssue::invalid);
}

// ---- Word 97

Office readDoc(const Bytes& file) { return Office::parse(file, FileKind::doc); }

test::WordPiece wide(std::u16string text) { return {std::move(text), {}, false}; }
// The bytes go into the piece unchanged, so an escape such as \xE9 in the argument is a raw code
// page byte and not UTF-8.
test::WordPiece narrow(std::string text) { return {{}, Bytes(text.begin(), text.end()), true}; }

// 193 is the lowest version accepted. Flag 0x0200 selects the 1Table stream, while 0x0100 and
// 0x8000 each lead to encrypted on their own.
TEST(Word97, VersionAndFlags) {
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"x\r")}, {.nFib = 192})); }), FileIssue::unsupported);
  EXPECT_EQ(readDoc(test::word97({wide(u"x\r")}, {.nFib = 193})).blocks.size(), 1u);
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"x\r")}, {.flags = 0x0100 | 0x0200})); }), FileIssue::encrypted);
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"x\r")}, {.flags = 0x8000})); }), FileIssue::encrypted);
  EXPECT_EQ(readDoc(test::word97({wide(u"в 1Table\r")}, {.flags = 0x0200, .withPrc = true})).blocks[0].text,
            "в 1Table");
  // The document has one character, so the count is false as well as too large. Complex shows that
  // the limit of 3,000,000 is applied before the count is compared with the pieces, a mismatch
  // that gives invalid in the next test.
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"x")}, {.ccpText = 3'000'001})); }), FileIssue::complex);
  EXPECT_EQ(issueOf([&] { readDoc(test::compound({{"0Table", {1, 2}}})); }), FileIssue::unsupported);
}

TEST(Word97, PieceTableFaults) {
  // A piece table of n pieces takes 4 * (n + 1) bytes of positions and 8 * n of descriptors, 12n +
  // 4 in all. One piece gives 16, and 17 fits no whole n.
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"ab")}, {.lcbOverride = 17})); }), FileIssue::invalid);
  // Positions for two pieces of two characters are 0, 2, 4. This makes them 1, 2, 4, but the text
  // has to start at 0.
  auto gap = [](std::vector<uint32_t>& cps) { cps[0] = 1; };
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"ab"), wide(u"cd")}, {.patchCps = gap})); }), FileIssue::invalid);
  // Turns 0, 2, 4 into 0, 3, 2, so the second piece would end before it starts.
  auto overlap = [](std::vector<uint32_t>& cps) { cps[1] = 3, cps[2] = 2; };
  EXPECT_EQ(issueOf([&] {
              readDoc(test::word97({wide(u"ab"), wide(u"cd")}, {.patchCps = overlap}));
            }),
            FileIssue::invalid);
  // Too short for the characters it claims.
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"ab")}, {.ccpText = 5})); }), FileIssue::invalid);
}

TEST(Word97, TextPiecesFieldsAndRows) {
  // The piece that crosses ccpText is cut; the one after it is another story.
  Office cut = readDoc(test::word97({wide(u"Привет\r"), wide(u"мир\rсноска"), wide(u"колонтитул")}, {.ccpText = 11}));
  std::vector<WordBlock> expected = {WordBlock::paragraph("Привет"), WordBlock::paragraph("мир")};
  EXPECT_EQ(cut.blocks, expected);

  // 8-bit pieces: Windows-1252, so 0x93/0x94 are quotes and 0x96 a dash.
  Office narrowText = readDoc(test::word97({narrow("caf\xE9 \x93quoted\x94 \x96 x\x81\r")}));
  // 0x81 has no character in Windows-1252 and comes through as U+0081, which is C2 81 in UTF-8.
  EXPECT_EQ(narrowText.blocks[0].text, "café “quoted” – x\xC2\x81");

  // Marks used here: 0x13, 0x14 and 0x15 open, split and close a field, of which only the part
  // after 0x14 is shown, so PAGE leaves nothing. 0x07 ends a cell and a second 0x07 the row. The
  // literals are split after each mark because a hex escape would otherwise swallow a following B.
  std::u16string body =
      u"Ссылка: \x13 HYPERLINK \"http://x\" \x14текст\x15 и поле\x13 PAGE \x15.\r"
      u"   \r"
      u"  с пробелами  \r"
      u"A\x07"
      u"B\x07\x07"
      u"один\x07\x07"
      u"абзац\rв ячейке\x07"
      u"вторая\x07\x07"
      u"строка\x0Bразрыв\x0Cстраница\x0A\x01\x02\x08тест\x1F\r";
  Office o = readDoc(test::word97({wide(body)}));
  // A row with one cell turns into a paragraph, and \r inside a cell releases the text before it
  // as a paragraph ahead of the row. Breaks 0x0B, 0x0C and 0x0A split paragraphs, other control
  // characters vanish, and blank paragraphs are dropped while outer spaces of the rest are kept.
  std::vector<WordBlock> rows = {
      WordBlock::paragraph("Ссылка: текст и поле."),
      WordBlock::paragraph("  с пробелами  "),
      WordBlock::row({"A", "B"}),
      WordBlock::paragraph("один"),
      WordBlock::paragraph("абзац"),
      WordBlock::row({"в ячейке", "вторая"}),
      WordBlock::paragraph("строка"),
      WordBlock::paragraph("разрыв"),
      WordBlock::paragraph("страница"),
      WordBlock::paragraph("тест"),
  };
  EXPECT_EQ(o.blocks, rows);
  for (const WordBlock& b : o.blocks) EXPECT_FALSE(b.heading);

  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(u"   \r\t\r")})); }), FileIssue::unsupported);
}

TEST(Word97, BlockLimit) {
  std::u16string many;
  for (int i = 0; i < 30'001; ++i) many += u"x\r";
  // 30,001 blocks still pass and the next one fails. The text is only about 60,000 characters by
  // then, so the character limit plays no part.
  EXPECT_EQ(readDoc(test::word97({wide(many)})).blocks.size(), 30'001u);
  many += u"x\r";
  EXPECT_EQ(issueOf([&] { readDoc(test::word97({wide(many)})); }), FileIssue::complex);
}

// ---- BIFF8

Office readXls(const Bytes& stream) { return Office::parse(test::xls(stream), FileKind::xls); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The count is written as both the total and the unique number and is not derived from the
// strings, so a test can claim more strings than it supplies.
Bytes sstRecord(uint32_t unique, const Bytes& strings) {
  Bytes d;
  test::addU32(d, unique);
  test::addU32(d, unique);
  d.insert(d.end(), strings.begin(), strings.end());
  return test::record(0x00FC, d);
}

Bytes xlString(const std::string& latin) {
  Bytes d;
  test::addU16(d, latin.size());
  // Flag byte 0 means one byte per character, with no runs and no extension.
  d.push_back(0);
  d.insert(d.end(), latin.begin(), latin.end());
  return d;
}

Bytes xf(uint16_t format) {
  Bytes d(20, 0);
  // The number format index sits at offset 2 of the 20-byte XF record.
  test::putU16(d, 2, format);
  return test::record(0x00E0, d);
}

// A LABEL record with UTF-16 text.
Bytes labelCell(uint16_t row, uint16_t col, std::u16string_view text) {
  Bytes d;
  test::addU16(d, row);
  test::addU16(d, col);
  test::addU16(d, 0);
  test::addU16(d, text.size());
  // Flag 1 marks 16-bit characters. The length above counts UTF-16 units, not bytes.
  d.push_back(1);
  Bytes w = test::utf16(text);
  d.insert(d.end(), w.begin(), w.end());
  return test::record(0x0204, d);
}

TEST(Biff8, CellsOfVisibleSheets) {
  // Format 14 is a built-in date. 164 is a custom one and gets its meaning from the FORMAT record
  // (0x041E) here, so the reader has to join XF index, format index and format text to show cell 2
  // as a date.
  Bytes globals = cat({xf(0), xf(14), xf(164), sstRecord(2, cat({xlString("one"), xlString("two")})),
                       test::record(0x041E, cat({{164, 0, 10, 0, 0}, test::bytesOf("dd/mm/yyyy")}))});
  // A formula result ending in FF FF is not a number. Its first byte then tells the kind, 0 text,
  // 1 boolean or 2 error, and the third byte carries the boolean or error code.
  Bytes strResult = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  Bytes boolResult = {1, 0, 1, 0, 0, 0, 0xFF, 0xFF};
  Bytes errResult = {2, 0, 7, 0, 0, 0, 0xFF, 0xFF};
  Bytes number;
  test::addF64(number, 2.5);
  // Row, first column, then pairs of XF index and RK value, then the last column. In an RK value
  // bit 1 means integer and bit 0 means divide by 100: 6 is 1, and 403 is 100 / 100, also 1.
  Bytes mulrk;
  test::addU16(mulrk, 4);
  test::addU16(mulrk, 1);
  test::addU16(mulrk, 0);
  test::addU32(mulrk, 6);
  test::addU16(mulrk, 0);
  test::addU32(mulrk, 403);
  test::addU16(mulrk, 2);
  // Records count rows from 0, the sheet from 1; columns start at 0 in both. 0xFFFFFFFE is the RK
  // integer -1. The last cell names XF 99, which does not exist, and must still appear as a plain
  // number.
  Bytes cells = cat({test::cellNumber(0, 0, 0, 3.0), test::cellNumber(0, 1, 1, 44927), test::cellNumber(0, 2, 2, 44927),
                     test::cellRk(1, 0, 0, 0xFFFFFFFE), test::cellLabelSst(1, 1, 1), test::cellBoolErr(2, 0, 1, false),
                     test::cellBoolErr(2, 1, 0, false), test::cellBoolErr(2, 2, 7, true),
                     test::cellFormula(3, 0, 0, strResult), test::cellFormula(3, 1, 0, number),
                     test::cellFormula(3, 2, 0, boolResult), test::cellFormula(3, 3, 0, errResult),
                     test::record(0x00BD, mulrk), labelCell(5, 0, u"Да"), test::cellNumber(0, 9, 99, 1e21)});
  Office o = readXls(test::workbook(globals, {{"Видимый", 0, 0, cells},
                                              {"Скрытый", 1, 0, test::cellNumber(0, 0, 0, 1)},
                                              {"Диаграмма", 0, 2, test::cellNumber(0, 0, 0, 1)}}));
  ASSERT_EQ(o.sheets.size(), 1u);
  const Sheet& s = o.sheets[0];
  const std::vector<std::tuple<int, int, const char*>> expected = {
      {1, 0, "3"},     {1, 1, "01.01.2023"}, {1, 2, "01.01.2023"},
      {2, 0, "-1"},    {2, 1, "two"},        {3, 0, "ИСТИНА"},
      {3, 1, "ЛОЖЬ"},  {3, 2, "#Ошибка"},    {4, 0, "Нет числового результата"},
      {4, 1, "2.5"},   {4, 2, "ИСТИНА"},     {4, 3, "#Ошибка"},
      {5, 1, "1"},     {5, 2, "1"},          {6, 0, "Да"},
      {1, 9, "1e+21"},
  };
  for (auto [r, c, text] : expected) {
    ASSERT_NE(s.cell(r, c), nullptr) << r << ":" << c;
    EXPECT_EQ(*s.cell(r, c), text) << r << ":" << c;
  }
  // The loop looks up only the listed cells, so this count is what reveals extra ones.
  EXPECT_EQ(s.cellCount(), static_cast<int>(expected.size()));
}

TEST(Biff8, SharedStringsAcrossContinueRecords) {
  // "abc" + "де" where the characters switch from 8-bit to 16-bit at the
  // chunk border; then a rich string with runs and an extension that spans
  // the next border.
  Bytes first;
  test::addU32(first, 2);
  test::addU32(first, 2);
  test::addU16(first, 5);
  first.push_back(0);
  first.insert(first.end(), {'a', 'b', 'c'});
  // Character data that goes on in a CONTINUE record starts with a new flag byte. 1 switches the
  // remaining two characters to 16 bits.
  Bytes second = {1};
  Bytes de = test::utf16(u"де");
  second.insert(second.end(), de.begin(), de.end());
  test::addU16(second, 2);
  second.push_back(0x0C);  // runs and extension
  test::addU16(second, 1);
  test::addU32(second, 3);
  second.insert(second.end(), {'x', 'y'});
  second.insert(second.end(), {0, 0, 0});
  Bytes third = {0, 0, 0, 0, 0};  // rest of the run and the extension
  Bytes globals = cat({test::record(0x00FC, first), test::record(0x003C, second), test::record(0x003C, third)});
  Office o = readXls(
      test::workbook(globals, {{"Лист", 0, 0, cat({test::cellLabelSst(0, 0, 0), test::cellLabelSst(0, 1, 1)})}}));
  EXPECT_EQ(*o.sheets[0].cell(1, 0), "abcде");
  EXPECT_EQ(*o.sheets[0].cell(1, 1), "xy");

  // The table holds no strings at all, yet the result is complex: the limit on the count is
  // applied before any string is read.
  Bytes tooMany = sstRecord(100'001, {});
  EXPECT_EQ(issueOf([&] { readXls(test::workbook(tooMany, {{"Лист", 0, 0, {}}})); }), FileIssue::complex);
  Bytes ext;
  test::addU16(ext, 1);
  ext.push_back(0x04);
  // One byte over 4 MiB. The size is refused by its value alone, though none of that data is
  // present.
  test::addU32(ext, 4'194'305);
  EXPECT_EQ(issueOf([&] { readXls(test::workbook(sstRecord(1, ext), {{"Лист", 0, 0, {}}})); }), FileIssue::complex);
  EXPECT_EQ(issueOf([&] {
              readXls(test::workbook(sstRecord(2, xlString("a")), {{"Лист", 0, 0, {}}}));
            }),
            FileIssue::invalid);
  EXPECT_EQ(issueOf([&] {
              // With one string in the table only index 0 is valid.
              readXls(test::workbook(sstRecord(1, xlString("a")), {{"Лист", 0, 0, test::cellLabelSst(0, 0, 1)}}));
            }),
            FileIssue::invalid);
}

TEST(Biff8, StreamFaults) {
  EXPECT_EQ(issueOf([&] {
              readXls(test::workbook(test::record(0x002F, {0, 0}), {{"Лист", 0, 0, {}}}));
            }),
            FileIssue::encrypted);
  Bytes biff5 = test::workbook({}, {{"Лист", 0, 0, {}}});
  // Offset 4 is the version field of BOF, right behind the 4-byte record header.
  test::putU16(biff5, 4, 0x0500);
  EXPECT_EQ(issueOf([&] { readXls(biff5); }), FileIssue::unsupported);
  Bytes noEof = cat({test::bof(), xf(0)});
  EXPECT_EQ(issueOf([&] { readXls(noEof); }), FileIssue::invalid);
  // The record announces 0x50, or 80, bytes of data and only two follow.
  Bytes truncated = cat({test::bof(), {0xE0, 0x00, 0x50, 0x00, 1, 2}});
  EXPECT_EQ(issueOf([&] { readXls(truncated); }), FileIssue::invalid);
  EXPECT_EQ(issueOf([&] { Office::parse(test::compound({{"Book", {1}}}), FileKind::xls); }), FileIssue::unsupported);

  Bytes records;
  for (int i = 0; i < 249'997; ++i) {
    Bytes r = test::record(0x0001, {});
    records.insert(records.end(), r.begin(), r.end());
  }
  // BOF, the filler, BOUNDSHEET, EOF: 250,000 records, then the sheet's two.
  Bytes atLimit = test::workbook(records, {{"Лист", 0, 0, {}}});
  EXPECT_EQ(issueOf([&] { readXls(atLimit); }), FileIssue::complex);
  // An empty record is 4 bytes, so this removes three. The globals then have 249,997 records, and
  // the sheet's BOF, cell and EOF bring the total to exactly 250,000, which passes. Globals and
  // sheets share one count.
  records.resize(records.size() - 12);
  Bytes below = test::workbook(records, {{"Лист", 0, 0, test::cellNumber(0, 0, 0, 1)}});
  EXPECT_EQ(readXls(below).sheets.size(), 1u);
}

TEST(Biff8, CellBudgetAndSharedPositions) {
  // The budget is the workbook's: two sheets of 50,000 cells fill it, and one
  // cell more fails although each sheet stays far below its own limit.
  auto rkCells = [](int n) {
    Bytes cells;
    for (int i = 0; i < n; ++i) {
      // 200 columns per row: 50,000 cells fill rows 0 to 249 and 100,000 fill rows 0 to 499. Row
      // 999, used for the extra cell below, is therefore never taken.
      Bytes c = test::cellRk(i / 200, i % 200, 0, 6);
      cells.insert(cells.end(), c.begin(), c.end());
    }
    return cells;
  };
  Bytes half = rkCells(50'000);
  Office full = readXls(test::workbook({}, {{"Первый", 0, 0, half}, {"Второй", 0, 0, half}}));
  EXPECT_EQ(full.sheets[0].cellCount() + full.sheets[1].cellCount(), 100'000);
  Bytes halfAndOne = cat({half, test::cellRk(999, 0, 0, 6)});
  EXPECT_EQ(issueOf([&] {
              readXls(test::workbook({}, {{"Первый", 0, 0, half}, {"Второй", 0, 0, halfAndOne}}));
            }),
            FileIssue::complex);
  // Every cell record takes from it, an empty text too, which the sheet does
  // not count.
  Bytes withEmpty = cat({rkCells(100'000), labelCell(999, 0, u"")});
  EXPECT_EQ(issueOf([&] { readXls(test::workbook({}, {{"Лист", 0, 0, withEmpty}})); }), FileIssue::complex);

  // Two sheets at one position: the cells go to the later one.
  Office o = readXls(test::workbook({}, {{"Первый", 0, 0, test::cellNumber(0, 0, 0, 1)}, {"Второй", 0, 0, {}, 0}}));
  ASSERT_EQ(o.sheets.size(), 2u);
  EXPECT_EQ(o.sheets[0].cellCount(), 0);
  EXPECT_EQ(o.sheets[1].cellCount(), 1);
}

}  // namespace
}  // namespace pellix
