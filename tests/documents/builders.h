// Builders for crafted test documents: ZIP archives, compound files, Word 97
// piece tables and BIFF8 record streams, written byte by byte so each test
// can break exactly one rule.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellix::test {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view s);
std::span<const uint8_t> view(const std::string& s);
void putU16(Bytes& b, size_t at, uint16_t v);
void putU32(Bytes& b, size_t at, uint32_t v);
void addU16(Bytes& b, uint16_t v);
void addU32(Bytes& b, uint32_t v);
void addF64(Bytes& b, double v);
Bytes utf16(std::u16string_view s);

// ---- ZIP

struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;  // 8 deflate, 0 stored, anything else written raw
  uint16_t flags = 0;
  uint32_t external = 0100644u << 16;
  bool zip64 = false;
  std::optional<uint64_t> declaredSize;  // overrides the uncompressed size
  std::optional<uint32_t> crc;           // overrides the CRC
};

std::string zip(const std::vector<ZipEntry>& entries);

// A minimal docx: content types, word/document.xml with `body` inside
// <w:document><w:body>…</w:body></w:document>, plus extra entries.
std::string docx(const std::string& body, std::vector<ZipEntry> extra = {}, const std::string& rels = "");
std::string documentXml(const std::string& body);
std::string relsXml(const std::string& relationships);

// A minimal xlsx: workbook with the given sheets XML (inside <sheets>), its
// relationships, and extra entries (worksheets, shared strings, styles).
std::string xlsx(const std::string& sheets, const std::string& rels, std::vector<ZipEntry> extra = {},
                 const std::string& workbookPr = "");
std::string worksheetXml(const std::string& sheetData);

// ---- Compound file

struct CfbStream {
  std::string name;
  Bytes data;
  std::string storage;  // non-empty: placed inside a sub-storage of that name
};

struct CfbOptions {
  int sectorShift = 9;
  std::optional<uint32_t> fatSectorsField;                   // overrides the header's FAT sector count
  std::function<void(std::vector<uint32_t>& fat)> patchFat;  // applied before the FAT is written
  std::function<void(Bytes& directory)> patchDirectory;      // 128-byte entries, root first
};

struct CfbLayout {
  std::map<std::string, uint32_t> start;  // stream name -> first sector (regular or mini)
  uint32_t fatSectors = 0;
  uint32_t difatSectors = 0;
};

Bytes compound(const std::vector<CfbStream>& streams, const CfbOptions& options = {}, CfbLayout* layout = nullptr);

// ---- Word 97

struct WordPiece {
  std::u16string text;  // UTF-16 piece
  Bytes narrow;         // 8-bit piece when `compressed`
  bool compressed = false;
};

struct WordOptions {
  uint16_t nFib = 193;
  uint16_t flags = 0;
  std::optional<uint32_t> ccpText;      // default: total characters of the pieces
  std::optional<uint32_t> lcbOverride;  // the Pcdt size field
  std::function<void(std::vector<uint32_t>& cps)> patchCps;
  bool withPrc = false;
};

// The streams "WordDocument" and "0Table"/"1Table" as a compound file.
Bytes word97(const std::vector<WordPiece>& pieces, const WordOptions& options = {});

// ---- BIFF8

Bytes record(uint16_t id, const Bytes& data);
Bytes bof();
Bytes eof();

struct BiffSheet {
  std::string name;  // 8-bit name
  uint8_t visibility = 0;
  uint8_t type = 0;
  Bytes cells;          // records between the sheet's BOF and EOF
  int positionOf = -1;  // >= 0: reuse the position of that earlier sheet
};

// A Workbook stream: BOF, `globals`, one BOUNDSHEET8 per sheet, EOF, then each
// sheet's BOF, cells, EOF. Optionally without the globals' EOF.
Bytes workbook(const Bytes& globals, const std::vector<BiffSheet>& sheets);
Bytes xls(const Bytes& workbookStream);

Bytes cellNumber(uint16_t row, uint16_t col, uint16_t xf, double v);
Bytes cellRk(uint16_t row, uint16_t col, uint16_t xf, uint32_t rk);
Bytes cellLabelSst(uint16_t row, uint16_t col, uint32_t index);
Bytes cellBoolErr(uint16_t row, uint16_t col, uint8_t value, bool error);
Bytes cellFormula(uint16_t row, uint16_t col, uint16_t xf, const Bytes& result8);

}  // namespace pellix::test
