// The OOXML package checks, XML part rules, relationships and the docx and
// xlsx readers on crafted packages.
#include <gtest/gtest.h>

#include "builders.h"
#include "documents/office.h"
#include "documents/package.h"
#include "issue.h"

namespace pellix {
namespace {

using test::issueOf;
using test::view;
using test::ZipEntry;

// Builds small zip archives in memory and checks what the package layer and the two readers on top
// of it make of them. The tests climb in layers: opening the directory, reading an entry, parsing
// an XML part, resolving relationships, and then whole docx and xlsx files. Failures are compared
// as FileIssue values caught by issueOf, so a case passes only when the right kind of failure is
// raised. Limits are tested close to their edge, which ties many sizes and loop counts here to
// constants of the reader.
const std::string kTypes = "<Types/>";

// Only the constructor runs inside issueOf, so the issue must come from the directory checks and
// not from a later read. The archive is held in a local string that outlives the Package looking
// at it.
FileIssue openIssue(const std::vector<ZipEntry>& entries) {
  std::string file = test::zip(entries);
  return issueOf([&] { Package p(view(file)); });
}

Office readDocx(const std::string& file) { return Office::parse(view(file), FileKind::docx); }
Office readXlsx(const std::string& file) { return Office::parse(view(file), FileKind::xlsx); }

// Where an archive breaks two rules, the case fixes which one is reported: with a locked entry
// ahead of a duplicate name, encryption wins.
TEST(PackageOpen, DirectoryChecksInOrder) {
  ZipEntry types{"[Content_Types].xml", kTypes};
  ZipEntry big{"big.bin", "x"};
  // One byte above 32 MiB (33,554,432). Only the declared size is large; the entry holds a single
  // byte, so the check must work from the directory without unpacking.
  big.declaredSize = 33'554'433;
  ZipEntry locked{"locked.xml", "x"};
  // Bit 0 of the zip flags marks an encrypted entry.
  locked.flags = 1;
  ZipEntry bzip{"b.xml", "x", 12};
  ZipEntry link{"link", "target", 0};
  // The upper 16 bits of the external attributes carry the Unix mode, and 0120000 in it is the
  // file type of a symbolic link.
  link.external = 0120777u << 16;

  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    FileIssue issue;
  };
  std::vector<ZipEntry> many{types};
  // Together with the content types entry this makes 4,097, one more than allowed.
  for (int i = 0; i < 4096; ++i) many.push_back({"e" + std::to_string(i), "", 0});
  std::vector<ZipEntry> heavy{types};
  for (int i = 0; i < 7; ++i) {
    ZipEntry e{"h" + std::to_string(i), "x"};
    // Each entry stays below the 32 MiB limit, so only the sum can fail: 7 x 30,000,000 is
    // 210,000,000, just above 200 MiB (209,715,200), while six would still fit.
    e.declaredSize = 30'000'000;
    heavy.push_back(e);
  }
  const std::vector<Case> cases = {
      {"4,097 entries", many, FileIssue::complex},
      {"entry above 32 MiB", {types, big}, FileIssue::complex},
      {"total above 200 MiB", heavy, FileIssue::complex},
      {"encrypted after a fine entry", {types, locked}, FileIssue::encrypted},
      {"encrypted before a duplicate", {types, locked, types}, FileIssue::encrypted},
      {"method 12", {types, bzip}, FileIssue::unsupported},
      {"duplicate name", {types, {"a.xml", "1"}, {"a.xml", "2"}}, FileIssue::invalid},
      {"dot-dot segment", {types, {"word/../../evil.xml", "x"}}, FileIssue::invalid},
      {"symbolic link", {types, link}, FileIssue::invalid},
      {"no content types", {{"word/document.xml", "<a/>"}}, FileIssue::invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(openIssue(c.entries), c.issue) << c.name;

  // Dropping one entry leaves exactly 4,096, which shows that the limit itself is still accepted.
  many.pop_back();
  std::string file = test::zip(many);
  EXPECT_NO_THROW(Package p(view(file))) << "4,096 entries";
  std::string notZip = "not a zip archive at all";
  EXPECT_EQ(issueOf([&] { Package p(view(notZip)); }), FileIssue::invalid);
}

// Sizes and checksums are compared when an entry is read, not when the package opens. The archive
// with three bad entries therefore opens, and its good entries stay readable.
TEST(PackageRead, SizesAndCrcAreChecked) {
  ZipEntry good{"a.txt", std::string(1000, 'a')};
  ZipEntry zip64{"z.txt", "zip64 sizes"};
  zip64.zip64 = true;
  ZipEntry badCrc{"c.txt", "content"};
  badCrc.crc = 0x12345678;
  ZipEntry shortDecl{"s.txt", std::string(5000, 's')};
  shortDecl.declaredSize = 100;  // holds more than it declares
  ZipEntry longDecl{"l.txt", "short"};
  // The opposite mismatch: the entry declares 6,000 bytes and holds 5.
  longDecl.declaredSize = 6000;
  std::string file = test::zip({{"[Content_Types].xml", kTypes}, good, zip64, badCrc, shortDecl, longDecl});
  Package p(view(file));
  EXPECT_EQ(p.read("a.txt").size(), 1000u);
  auto z = p.read("z.txt");
  EXPECT_EQ(std::string(z.begin(), z.end()), "zip64 sizes");
  EXPECT_EQ(issueOf([&] { p.read("c.txt"); }), FileIssue::invalid);
  EXPECT_EQ(issueOf([&] { p.read("s.txt"); }), FileIssue::invalid);
  EXPECT_EQ(issueOf([&] { p.read("l.txt"); }), FileIssue::invalid);
  EXPECT_EQ(issueOf([&] { p.read("missing.txt"); }), FileIssue::invalid);
}

TEST(PackageXml, PartRules) {
  struct Case {
    const char* name;
    std::string xml;
    FileIssue issue;
  };
  // The first case is well-formed XML with the word DOCTYPE only inside a comment, and it is still
  // refused, so the rule looks at the raw text and not at the parsed markup. In the third, C3
  // opens a two-byte UTF-8 sequence that 28 cannot continue.
  const std::vector<Case> cases = {
      {"doctype in a comment", "<a><!-- <!DOCTYPE x> --></a>", FileIssue::invalid},
      {"entity", "<!ENTITY x 'y'><a/>", FileIssue::invalid},
      {"not UTF-8", "<a>\xC3\x28</a>", FileIssue::invalid},
      {"malformed", "<a><b></a>", FileIssue::invalid},
      {"350,001 tags", "<a>" + std::string(350'000, '<') + "</a>", FileIssue::complex},
  };
  for (const Case& c : cases) {
    std::string file = test::zip({{"[Content_Types].xml", kTypes}, {"p.xml", c.xml}});
    // The package is built outside issueOf: the archive itself is sound, and the failure has to
    // come from xml().
    Package p(view(file));
    EXPECT_EQ(issueOf([&] { p.xml("p.xml"); }), c.issue) << c.name;
  }
  // 350,000 "<" is still parsed.
  std::string ok = "<a>";
  for (int i = 0; i < 174'999; ++i) ok += "<b/>";
  ok += "</a>";
  std::string file = test::zip({{"[Content_Types].xml", kTypes}, {"p.xml", ok}});
  Package p(view(file));
  EXPECT_NO_THROW(p.xml("p.xml"));
}

// Each part has 9,000,007 bytes, far below the limit for one entry. Two parts, 18,000,014 bytes,
// fit the budget, and the third brings the sum to 27,000,021 and fails. All three calls must go
// through the same Package, since the running total belongs to it.
TEST(PackageXml, BudgetIsShared) {
  std::string part = "<a>" + std::string(9'000'000, 'x') + "</a>";
  std::string file = test::zip({{"[Content_Types].xml", kTypes}, {"a.xml", part}, {"b.xml", part}, {"c.xml", part}});
  Package p(view(file));
  p.xml("a.xml");
  p.xml("b.xml");
  EXPECT_EQ(issueOf([&] { p.xml("c.xml"); }), FileIssue::complex);
}

// A relative target starts from the folder of the part, one with a leading slash from the package
// root, and percent escapes are decoded. A target that names a host, a scheme or a query, or has a
// broken escape, gives an empty string instead of a failure.
TEST(Relationships, TargetsResolveAgainstThePart) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"word/document.xml", "media/a%20b.png", "word/media/a b.png"},
      {"word/document.xml", "http://example.com/x", ""},
      {"word/document.xml", "//host/x", ""},
      {"word/document.xml", "media/x.png?q=1", ""},
      {"word/document.xml", "media/%zz.png", ""},
  };
  for (auto [part, target, expected] : cases) EXPECT_EQ(resolveTarget(part, target), expected) << target;
}

TEST(Relationships, ExternalAndSchemedAreSkippedMissingIdFails) {
  // r1 occurs twice and the later target wins; r2 is left out for its scheme and r3 for its
  // TargetMode, although file.png alone would resolve.
  std::string rels =
      "<Relationship Id=\"r1\" Target=\"media/a.png\"/>"
      "<Relationship Id=\"r2\" Target=\"https://example.com/\" />"
      "<Relationship Id=\"r3\" TargetMode=\"External\" Target=\"file.png\"/>"
      "<Relationship Id=\"r1\" Target=\"media/b.png\"/>";
  std::string file = test::docx("<w:p/>", {}, rels);
  Package p(view(file));
  auto map = p.rels("word/document.xml");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"r1", "word/media/b.png"}}));
  // A part without a relationships entry has an empty map, which is no failure.
  EXPECT_TRUE(p.rels("word/other.xml").empty());

  // An entry without an Id cannot be skipped like the external ones: it fails the call for the
  // whole part.
  std::string noId = test::docx("<w:p/>", {}, "<Relationship Target=\"media/a.png\"/>");
  Package q(view(noId));
  EXPECT_EQ(issueOf([&] { q.rels("word/document.xml"); }), FileIssue::invalid);
}

// The runs are pasted in as raw XML, so callers can pass pictures, hyperlinks or section
// properties as well as text. Without a style no w:pPr is written at all.
std::string para(const std::string& runs, const std::string& style = "") {
  std::string pPr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return "<w:p>" + pPr + runs + "</w:p>";
}

// The text is not escaped, which lets a test put a CDATA section in it; a bare < or & would break
// the part. The preserve attribute marks a lone space as text to keep.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// One body covers the whole mapping, so the order of the expected blocks matters as much as their
// text. Heading1 and Title become headings, while Subtitle stays a plain paragraph.
TEST(Docx, ParagraphsHeadingsBreaksTabsTablesAndControls) {
  std::string body =
      para(run("Глава"), "Heading1") + para(run("Имя"), "Title") + para(run("Под"), "Subtitle") +
      para(run("один") + "<w:r><w:br/></w:r>" + run("два")) + para(run("a") + "<w:r><w:tab/></w:r>" + run("b")) +
      // Tab stops are formatting: only a tab inside a run is text.
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs>"
      "</w:pPr>" +
      run("a") + "</w:p>" + para("<w:hyperlink>" + run("ссылка") + "</w:hyperlink>") + para(run("<![CDATA[сырой]]>")) +
      para(run(" ")) + "<w:tbl><w:tr><w:tc>" + para(run("A")) + para(run("B")) +
      "</w:tc><w:tc/></w:tr><w:tr/></w:tbl>" + "<w:sdt><w:sdtContent>" + para(run("в поле")) + "<w:sdt><w:sdtContent>" +
      para(run("глубже")) + "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>" + para(run("конец")) + "<w:sectPr/>";
  Office o = readDocx(test::docx(body));
  // A break turns into a newline and a tab into four spaces. Paragraphs of one cell are joined by
  // a newline, a cell without paragraphs is an empty text, and a row without cells gives no block.
  // Nested content controls are flattened in reading order.
  std::vector<WordBlock> expected = {
      WordBlock::paragraph("Глава", true), WordBlock::paragraph("Имя", true), WordBlock::paragraph("Под"),
      WordBlock::paragraph("один\nдва"),   WordBlock::paragraph("a    b"),    WordBlock::paragraph("a"),
      WordBlock::paragraph("ссылка"),      WordBlock::paragraph("сырой"),     WordBlock::paragraph(" "),
      WordBlock::row({"A\nB", ""}),        WordBlock::paragraph("в поле"),    WordBlock::paragraph("глубже"),
      WordBlock::paragraph("конец"),
  };
  EXPECT_EQ(o.blocks, expected);
}

TEST(Docx, BodyMustBeOne) {
  std::string two = test::zip({{"[Content_Types].xml", kTypes},
                               {"word/document.xml", "<w:document xmlns:w=\"w\"><w:body/><w:body/></w:document>"}});
  EXPECT_EQ(issueOf([&] { readDocx(two); }), FileIssue::invalid);
  std::string none = test::zip({{"[Content_Types].xml", kTypes}, {"word/document.xml", "<w:document xmlns:w=\"w\"/>"}});
  EXPECT_EQ(issueOf([&] { readDocx(none); }), FileIssue::invalid);
  // The body lies below the document's root; a root that is itself a body
  // has none.
  std::string bodyRoot = test::zip({{"[Content_Types].xml", kTypes},
                                    {"word/document.xml", "<w:body xmlns:w=\"w\">" + para(run("x")) + "</w:body>"}});
  EXPECT_EQ(issueOf([&] { readDocx(bodyRoot); }), FileIssue::invalid);
}

// The section properties sit in two places, inside a paragraph and at the end of the body, and
// references from both are collected. Header text still comes before the body and footer text
// after it.
TEST(Docx, HeadersOnceThenBodyThenFooters) {
  std::string sect = "<w:sectPr><w:headerReference r:id=\"h\"/><w:footerReference r:id=\"f\"/></w:sectPr>";
  // h and h2 both lead to header1.xml, so repeats are judged by the part and not by the id. The
  // footer reference to h adds nothing either, as that part was already used, and x, whose target
  // lies outside word/, is passed over without a failure.
  std::string body = para(run("тело") + "<w:pPr>" + sect + "</w:pPr>") + para(run("ещё")) +
                     "<w:sectPr><w:headerReference r:id=\"h\"/><w:headerReference r:id=\"h2\"/>"
                     "<w:footerReference r:id=\"h\"/><w:footerReference r:id=\"x\"/></w:sectPr>";
  std::string hdr = "<w:hdr xmlns:w=\"w\">" + para(run("шапка")) + "</w:hdr>";
  std::string rels =
      "<Relationship Id=\"h\" Target=\"header1.xml\"/><Relationship Id=\"h2\" Target=\"header1.xml\"/>"
      "<Relationship Id=\"f\" Target=\"footer1.xml\"/><Relationship Id=\"x\" Target=\"../outside.xml\"/>";
  std::string file = test::docx(
      body,
      {{"word/header1.xml", hdr}, {"word/footer1.xml", "<w:ftr xmlns:w=\"w\">" + para(run("подвал")) + "</w:ftr>"}},
      rels);
  Office o = readDocx(file);
  std::vector<WordBlock> expected = {WordBlock::paragraph("шапка"), WordBlock::paragraph("тело"),
                                     WordBlock::paragraph("ещё"), WordBlock::paragraph("подвал")};
  EXPECT_EQ(o.blocks, expected);
}

// Only the leading signature is genuine; the rest is no image data. The reader accepts it, so
// pictures are recognised by their first bytes and are not decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

std::string picture(const std::string& id) {
  return "<w:r><w:drawing><a:blip r:embed=\"" + id + "\"/></w:drawing></w:r>";
}

// A picture that cannot be used is dropped and the document still opens, but bytes that contradict
// the file extension, or too much picture data in total, fail the document.
TEST(Docx, Pictures) {
  // The signature is counted into the padding, so the entry is exactly 12,582,913 bytes, one above
  // 12 MiB.
  ZipEntry huge{"word/media/huge.png", kPng + std::string(12'582'913 - kPng.size(), '\0')};
  std::string rels =
      "<Relationship Id=\"p\" Target=\"media/a.png\"/><Relationship Id=\"j\" Target=\"media/b.JPG\"/>"
      "<Relationship Id=\"bmp\" Target=\"media/c.bmp\"/><Relationship Id=\"huge\" Target=\"media/huge.png\"/>"
      "<Relationship Id=\"out\" Target=\"../d.png\"/><Relationship Id=\"gone\" Target=\"media/none.png\"/>";
  // Seven paragraphs give four blocks. The bmp, the oversized file, the missing target and d.png,
  // which exists but lies outside word/, leave nothing behind. The last paragraph reaches a.png
  // again through the older v:imagedata element.
  std::string body = para(picture("p") + run("подпись")) + para(picture("j")) + para(picture("bmp")) +
                     para(picture("huge")) + para(picture("out")) + para(picture("gone")) +
                     para("<w:r><w:pict><v:imagedata xmlns:v=\"v\" r:id=\"p\"/></w:pict></w:r>");
  std::string file = test::docx(
      body,
      {{"word/media/a.png", kPng}, {"word/media/b.JPG", kJpeg}, {"word/media/c.bmp", "BM.."}, huge, {"d.png", kPng}},
      rels);
  Office o = readDocx(file);
  // A picture is a block of its own, so a paragraph holding a picture and text splits in two, in
  // the order of its runs. The upper case JPG extension counts as a JPEG.
  std::vector<WordBlock> expected = {WordBlock::picture(test::bytesOf(kPng)), WordBlock::paragraph("подпись"),
                                     WordBlock::picture(test::bytesOf(kJpeg)), WordBlock::picture(test::bytesOf(kPng))};
  EXPECT_EQ(o.blocks, expected);

  // A png whose bytes are a JPEG fails the whole document.
  std::string wrong =
      test::docx(para(picture("p")), {{"word/media/a.png", kJpeg}}, "<Relationship Id=\"p\" Target=\"media/a.png\"/>");
  // An unknown extension such as bmp is skipped, but here the extension promises a format that the
  // signature denies, and that counts as a damaged file.
  EXPECT_EQ(issueOf([&] { readDocx(wrong); }), FileIssue::invalid);

  // Pictures together above 20 MiB.
  std::string big = kPng + std::string(11'000'000, '\0');
  std::string heavy =
      test::docx(para(picture("p")) + para(picture("q")), {{"word/media/a.png", big}, {"word/media/b.png", big}},
                 "<Relationship Id=\"p\" Target=\"media/a.png\"/>"
                 "<Relationship Id=\"q\" Target=\"media/b.png\"/>");
  EXPECT_EQ(issueOf([&] { readDocx(heavy); }), FileIssue::complex);
}

TEST(Docx, BlockLimit) {
  std::string body;
  for (int i = 0; i < 30'000; ++i) body += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  EXPECT_EQ(readDocx(test::docx(body)).blocks.size(), 30'000u);
  // The same body grows by one paragraph to 30,001, so the two checks sit on either side of the
  // limit.
  body += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  EXPECT_EQ(issueOf([&] { readDocx(test::docx(body)); }), FileIssue::complex);
}

// ---- xlsx

std::string oneSheet(const std::string& data, std::vector<ZipEntry> extra = {}, const std::string& pr = "") {
  // The sheet part is added to the caller's extra parts, which must not bring a sheet1.xml of
  // their own. The id s1 has to agree between the sheet entry and its relationship, or the reader
  // would not find the part.
  extra.push_back({"xl/worksheets/sheet1.xml", test::worksheetXml(data)});
  return test::xlsx("<sheet name=\"Лист\" sheetId=\"1\" r:id=\"s1\"/>",
                    "<Relationship Id=\"s1\" Target=\"worksheets/sheet1.xml\"/>", extra, pr);
}

// The first row covers the cell types, the second styles and formulas. Expected rows count from 1
// and columns from 0, so (2, 3) is D2.
TEST(Xlsx, CellValuesByType) {
  // The second string joins its rich text runs and also the phonetic text in rPh, which gives the
  // trailing letter in the expected value.
  std::string sst =
      "<sst xmlns=\"m\"><si><t>общая</t></si><si><r><t>бо</t></r><r><t>гатая</t></r><rPh><t>ф</t></rPh></si></sst>";
  // The s attribute of a cell is an index into cellXfs, not a format id: s=2 picks the third xf,
  // whose id 164 leads to the custom date code. D2 asks for index 9 of four, and its number stays
  // unformatted.
  std::string styles =
      "<styleSheet xmlns=\"m\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/></cellXfs>"
      "</styleSheet>";
  // A stored value wins over its formula (E2 shows 7). Without a value the formula text is shown,
  // and an empty formula gives a fixed placeholder.
  std::string data =
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>внутри</t></is></c>"
      "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"b\"><v>0</v></c>"
      "<c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"G1\" t=\"str\"><v>строка</v></c>"
      "</row><row r=\"2\">"
      "<c r=\"A2\" s=\"1\"><v>45000</v></c><c r=\"B2\" s=\"2\"><v>45000</v></c><c r=\"C2\" s=\"3\"><v>0.125</v></c>"
      "<c r=\"D2\" s=\"9\"><v>1.5</v></c><c r=\"E2\"><f>SUM(A1:A2)</f><v>7</v></c>"
      "<c r=\"F2\"><f>A1&amp;B1</f></c><c r=\"G2\"><f></f></c><c r=\"H2\"/>"
      "</row>";
  Office o = readXlsx(oneSheet(data, {{"xl/sharedStrings.xml", sst}, {"xl/styles.xml", styles}}));
  ASSERT_EQ(o.sheets.size(), 1u);
  const Sheet& s = o.sheets[0];
  EXPECT_EQ(s.name(), "Лист");
  const std::vector<std::tuple<int, int, const char*>> cells = {
      {1, 0, "общая"},   {1, 1, "богатаяф"}, {1, 2, "внутри"},     {1, 3, "ИСТИНА"},       {1, 4, "ЛОЖЬ"},
      {1, 5, "#DIV/0!"}, {1, 6, "строка"},   {2, 0, "15.03.2023"}, {2, 1, "15.03.2023"},   {2, 2, "12.5%"},
      {2, 3, "1.5"},     {2, 4, "7"},        {2, 5, "=A1&B1"},     {2, 6, "Нет значения"},
  };
  for (auto [r, c, text] : cells) {
    ASSERT_NE(s.cell(r, c), nullptr) << r << ":" << c;
    EXPECT_EQ(*s.cell(r, c), text) << r << ":" << c;
  }
  // Seven cells in each row; the bare H2 element creates no cell and is not counted.
  EXPECT_EQ(s.cellCount(), 14);
  EXPECT_EQ(s.cell(2, 7), nullptr);
  // Shared strings are shared, not copied.
  Office twice =
      readXlsx(oneSheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>", {{"xl/sharedStrings.xml", sst}}));
  const auto& row = twice.sheets[0].rows()[0];
  // Comparing the pointers and not the texts is the point here: two equal copies would fail.
  EXPECT_EQ(row.cells[0].text.get(), row.cells[1].text.get());
}

// A missing reference continues from the last one: the cell after C5 lands in D5, the row after 5
// is row 6, and the one after 10 is row 11. Cells of hidden rows are not stored.
TEST(Xlsx, RowsAndColumnsWithoutReferences) {
  std::string data =
      "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>"
      "<row r=\"5\"><c r=\"C5\"><v>4</v></c><c><v>5</v></c></row>"
      "<row><c><v>6</v></c></row>"
      "<row r=\"8\" hidden=\"1\"><c r=\"A8\"><v>скрыто</v></c></row>"
      "<row r=\"9\" hidden=\"true\"><c r=\"A9\"><v>тоже</v></c></row>"
      "<row r=\"10\" hidden=\"false\"><c r=\"A10\"><v>видно</v></c></row>"
      "<row><c r=\"XFD11\"><v>край</v></c></row>";
  Office o = readXlsx(oneSheet(data));
  const Sheet& s = o.sheets[0];
  EXPECT_EQ(*s.cell(1, 0), "1");
  EXPECT_EQ(*s.cell(1, 2), "3");
  EXPECT_EQ(*s.cell(5, 2), "4");
  EXPECT_EQ(*s.cell(5, 3), "5");
  EXPECT_EQ(*s.cell(6, 0), "6");
  EXPECT_EQ(s.cell(8, 0), nullptr);
  EXPECT_EQ(s.cell(9, 0), nullptr);  // LibreOffice writes "true"
  EXPECT_EQ(*s.cell(10, 0), "видно");
  // XFD is the last column: 24 x 676 + 6 x 26 + 4 = 16,384, index 16,383 from zero. XFE in the
  // failure cases is the first one beyond it.
  EXPECT_EQ(*s.cell(11, 16'383), "край");
  EXPECT_EQ(s.columns(), 16'384);
}

TEST(Xlsx, Failures) {
  struct Case {
    const char* name;
    std::string file;
    FileIssue issue;
  };
  std::string chart =
      test::xlsx("<sheet name=\"Диаграмма\" r:id=\"c\"/>", "<Relationship Id=\"c\" Target=\"chartsheets/sheet1.xml\"/>",
                 {{"xl/chartsheets/sheet1.xml", "<chartsheet/>"}});
  // The hidden chart sheet names a part that the package does not contain. The file still opens
  // further down, so hidden sheets must be skipped before their part is looked up.
  std::string hiddenChart = test::xlsx(
      "<sheet name=\"Диаграмма\" state=\"hidden\" r:id=\"c\"/><sheet name=\"Лист\" r:id=\"s\"/>",
      "<Relationship Id=\"c\" Target=\"chartsheets/sheet1.xml\"/><Relationship Id=\"s\" Target=\"worksheets/s.xml\"/>",
      {{"xl/worksheets/s.xml", test::worksheetXml("<row><c><v>1</v></c></row>")}});
  std::string onlyHidden = test::xlsx("<sheet name=\"Диаграмма\" state=\"veryHidden\" r:id=\"c\"/>",
                                      "<Relationship Id=\"c\" Target=\"chartsheets/sheet1.xml\"/>");
  std::string noName = test::xlsx("<sheet r:id=\"s\"/>", "<Relationship Id=\"s\" Target=\"worksheets/s.xml\"/>",
                                  {{"xl/worksheets/s.xml", test::worksheetXml("")}});
  std::string badFmt = oneSheet("", {{"xl/styles.xml", "<styleSheet><numFmt numFmtId=\"x\"/></styleSheet>"}});
  std::string cells;
  // Four spaces stand for each cell: 100 rows of 1,000 and one row with a single cell make
  // 100,001.
  for (int r = 0; r < 101; ++r) cells += "<row>" + std::string(r < 100 ? 1000 * 4 : 4, ' ') + "</row>";
  // The replacement is as long as the four spaces, so nothing shifts and the search can go on from
  // the same position. Cells without content are not stored, but they count towards the limit.
  for (size_t at = 0; (at = cells.find("    ", at)) != std::string::npos;) cells.replace(at, 4, "<c/>");
  const std::vector<Case> cases = {
      {"visible chart sheet", chart, FileIssue::unsupported},
      {"only hidden sheets", onlyHidden, FileIssue::unsupported},
      {"no sheet name", noName, FileIssue::invalid},
      {"numFmt id not an integer", badFmt, FileIssue::invalid},
      {"XFE", oneSheet("<row><c r=\"XFE1\"><v>1</v></c></row>"), FileIssue::invalid},
      {"lower case reference", oneSheet("<row><c r=\"a1\"><v>1</v></c></row>"), FileIssue::invalid},
      {"shared string without value", oneSheet("<row><c r=\"A1\" t=\"s\"/></row>"), FileIssue::invalid},
      {"shared string out of range", oneSheet("<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), FileIssue::invalid},
      {"row 0", oneSheet("<row r=\"0\"><c><v>1</v></c></row>"), FileIssue::invalid},
      {"100,001 cell elements", oneSheet(cells), FileIssue::complex},
      {"no workbook", test::zip({{"[Content_Types].xml", kTypes}}), FileIssue::invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(issueOf([&] { readXlsx(c.file); }), c.issue) << c.name;

  // Sheets marked hidden the way rows are: "1" or "true".
  std::string hiddenFlag = test::xlsx(
      "<sheet name=\"Один\" hidden=\"1\" r:id=\"s\"/><sheet name=\"Два\" hidden=\"true\" r:id=\"s\"/>"
      "<sheet name=\"Три\" hidden=\"false\" r:id=\"s\"/>",
      "<Relationship Id=\"s\" Target=\"worksheets/s.xml\"/>",
      {{"xl/worksheets/s.xml", test::worksheetXml("<row><c><v>1</v></c></row>")}});
  // All three sheets point to the same part, so the flag alone decides which one is left.
  Office flagged = readXlsx(hiddenFlag);
  ASSERT_EQ(flagged.sheets.size(), 1u);
  EXPECT_EQ(flagged.sheets[0].name(), "Три");

  Office o = readXlsx(hiddenChart);
  ASSERT_EQ(o.sheets.size(), 1u);
  EXPECT_EQ(o.sheets[0].name(), "Лист");
}

// Serial 0 is a real date only in the 1904 system, so the expected text also proves that the
// workbook flag reaches the cell formatter. Both spellings of true must work.
TEST(Xlsx, DateSystem1904) {
  for (const char* flag : {"1", "true"}) {
    Office o =
        readXlsx(oneSheet("<row><c s=\"1\"><v>0</v></c></row>",
                          {{"xl/styles.xml", "<styleSheet><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"}},
                          std::string("<workbookPr date1904=\"") + flag + "\"/>"));
    EXPECT_EQ(*o.sheets[0].cell(1, 0), "01.01.1904") << flag;
  }
}

}  // namespace
}  // namespace pellix
