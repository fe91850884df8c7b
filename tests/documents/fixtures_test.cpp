// Files made by real producers (tests/fixtures/documents/make-fixtures.py):
// what each producer was told to write is what the readers must show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "documents/office.h"
#include "issue.h"

namespace pellix {
namespace {

// Parses real documents from the fixture folder and compares what the readers return with texts
// written out here. A test names a file, fixture loads its bytes, read derives the kind from the
// extension, and Office::parse does the rest. Documents are compared block by block, workbooks
// through expectCells, which looks at chosen cells only. A file that cannot be opened fails the
// test but does not stop it, so parsing goes on with empty input and a second failure may follow.
std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(PELLIX_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

Office read(const std::string& name) {
  // The text after the last dot decides the kind, so a fixture's extension has to match its
  // format.
  return Office::parse(fixture(name), fileKindOf(name.substr(name.rfind('.') + 1)));
}

const std::vector<uint8_t> kPicture = [] {
  // The 2×2 PNG the script embeds starts with the PNG signature.
  return std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}();

// Both producers must give the same twelve blocks. The page header comes first and the footer
// last, a line break stays inside its paragraph as \n, and a tab turns into four spaces.
TEST(Fixtures, DocxFromPythonDocxAndWriter) {
  for (const char* name : {"python-docx.docx", "writer.docx"}) {
    Office o = read(name);
    ASSERT_EQ(o.blocks.size(), 12u) << name;
    const std::vector<WordBlock>& b = o.blocks;
    EXPECT_EQ(b[0], WordBlock::paragraph("Верхний колонтитул")) << name;
    EXPECT_EQ(b[1], WordBlock::paragraph("Заголовок документа", true)) << name;
    EXPECT_EQ(b[2], WordBlock::paragraph("Отчёт о поездке", true)) << name;
    EXPECT_EQ(b[3], WordBlock::paragraph("Первый абзац: «кавычки» и — тире.")) << name;
    EXPECT_EQ(b[4], WordBlock::paragraph("Строка один\nСтрока два")) << name;
    EXPECT_EQ(b[5], WordBlock::paragraph("Колонка    значение")) << name;
    // The subheading's text comes through, but without the heading flag that the two titles above
    // carry.
    EXPECT_EQ(b[6], WordBlock::paragraph("Подзаголовок")) << name;
    ASSERT_TRUE(b[7].image) << name;
    // Compares the eight signature bytes and nothing after them; the picture must be at least that
    // long.
    EXPECT_TRUE(std::equal(kPicture.begin(), kPicture.end(), b[7].image->begin())) << name;
    EXPECT_EQ(b[8], WordBlock::row({"Имя", "Город"})) << name;
    EXPECT_EQ(b[9], WordBlock::row({"Анна", "Москва"})) << name;
    EXPECT_EQ(b[10], WordBlock::paragraph("Конец.")) << name;
    EXPECT_EQ(b[11], WordBlock::paragraph("Нижний колонтитул")) << name;
  }
}

// The .doc reader gives a plainer result than the docx one: no header, footer, picture or heading
// flags, a line break starts a new paragraph, and a tab stays a tab.
TEST(Fixtures, DocFromWriter) {
  Office o = read("writer.doc");
  std::vector<WordBlock> expected = {
      WordBlock::paragraph("Заголовок документа"),
      WordBlock::paragraph("Отчёт о поездке"),
      WordBlock::paragraph("Первый абзац: «кавычки» и — тире."),
      WordBlock::paragraph("Строка один"),
      WordBlock::paragraph("Строка два"),
      WordBlock::paragraph("Колонка\tзначение"),
      WordBlock::paragraph("Подзаголовок"),
      WordBlock::row({"Имя", "Город"}),
      WordBlock::row({"Анна", "Москва"}),
      WordBlock::paragraph("Конец."),
  };
  EXPECT_EQ(o.blocks, expected);
}

using Cells = std::vector<std::tuple<int, int, const char*>>;

// Rows count from 1 and columns from 0. Cells that are not listed go unnoticed, so absence needs a
// check of its own. A missing cell ends this helper, not the test that called it.
void expectCells(const Sheet& s, const Cells& cells) {
  for (auto [r, c, text] : cells) {
    const std::string* got = s.cell(r, c);
    ASSERT_NE(got, nullptr) << s.name() << " " << r << ":" << c;
    EXPECT_EQ(*got, text) << s.name() << " " << r << ":" << c;
  }
}

// Shared by three files with the same table. The formula cells in row 2, columns 4, 6 and 7, are
// left out because their text depends on the producer and format, and each test adds its own.
const Cells kSalesHead = {{1, 0, "Товар"},  {1, 1, "Цена"},       {1, 7, "Ошибка"},       {2, 0, "Чай"},
                          {2, 1, "1234.5"}, {2, 2, "15.03.2023"}, {2, 3, "12.5%"},        {2, 5, "ИСТИНА"},
                          {3, 0, "Кофе"},   {3, 1, "2"},          {5, 0, "После скрытой"}};

TEST(Fixtures, XlsxFromOpenpyxlAndCalc) {
  Office py = read("openpyxl.xlsx");
  ASSERT_EQ(py.sheets.size(), 2u);  // the hidden sheet is left out
  EXPECT_EQ(py.sheets[0].name(), "Продажи");
  expectCells(py.sheets[0], kSalesHead);
  // No cached results: the formulas themselves.
  expectCells(py.sheets[0], {{2, 4, "=B2*2"}, {2, 6, "=B2>1"}, {2, 7, "=1/0"}});
  EXPECT_EQ(py.sheets[0].cell(4, 0), nullptr);  // hidden row
  EXPECT_EQ(py.sheets[1].name(), "Второй");
  // Column 16,383 is the last one a sheet can have.
  expectCells(py.sheets[1], {{3, 1, "Один"}, {1, 16'383, "край"}});

  Office calc = read("calc.xlsx");  // hidden="true" on the hidden row
  ASSERT_EQ(calc.sheets.size(), 2u);
  expectCells(calc.sheets[0], kSalesHead);
  // Here the results are stored with the formulas, so values appear: 1234.5 * 2 is 2469.
  expectCells(calc.sheets[0], {{2, 4, "2469"}, {2, 6, "ИСТИНА"}, {2, 7, "#DIV/0!"}});
  EXPECT_EQ(calc.sheets[0].cell(4, 0), nullptr);
}

// Serial dates that count from 1904 are 1,462 lower than those that count from 1900. Read with the
// wrong base, the date would come out four years and a day early.
TEST(Fixtures, XlsxFromXlsxwriterIn1904) {
  Office o = read("xlsxwriter.xlsx");
  ASSERT_EQ(o.sheets.size(), 1u);
  expectCells(o.sheets[0], {{1, 0, "Дата"},
                            {1, 1, "15.03.2023"},
                            {2, 1, "18:00:00"},
                            {3, 1, "50%"},
                            {4, 0, "2"},
                            {4, 1, "ЛОЖЬ"},
                            {6, 0, "Чай"},
                            {6, 1, "Чай"}});
  EXPECT_EQ(o.sheets[0].cell(5, 0), nullptr);
}

TEST(Fixtures, XlsFromCalcAndXlwt) {
  Office calc = read("calc.xls");
  ASSERT_EQ(calc.sheets.size(), 2u);
  EXPECT_EQ(calc.sheets[0].name(), "Продажи");
  expectCells(calc.sheets[0], kSalesHead);
  // Cached formula results: a number, a boolean and an error.
  expectCells(calc.sheets[0], {{2, 4, "2469"}, {2, 6, "ИСТИНА"}, {2, 7, "#Ошибка"}});
  EXPECT_EQ(calc.sheets[1].name(), "Второй");

  Office xlwt = read("xlwt.xls");
  ASSERT_EQ(xlwt.sheets.size(), 1u);
  expectCells(xlwt.sheets[0], {{1, 0, "Привет"},
                               {1, 1, "3"},
                               {1, 2, "1234.5"},
                               {2, 0, "01.01.2023"},
                               {2, 1, "ИСТИНА"},
                               {2, 2, "25%"},
                               {3, 0, "-7"},
                               {3, 1, "Привет"}});
}

TEST(Fixtures, PasswordProtected) {
  // The issue has to be encrypted rather than invalid, so protection is recognised before the
  // unreadable content is judged.
  EXPECT_EQ(test::issueOf([] { read("protected.doc"); }), FileIssue::encrypted);
  EXPECT_EQ(test::issueOf([] { read("protected.xls"); }), FileIssue::encrypted);
  // A compound file handed over as docx is no package.
  EXPECT_EQ(test::issueOf([] { Office::parse(fixture("writer.doc"), FileKind::docx); }), FileIssue::invalid);
}

}  // namespace
}  // namespace pellix
