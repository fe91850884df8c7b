#include "builders.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace pellix::test {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::span<const uint8_t> view(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Overwrites in place without a bounds check: the buffer must already reach at + 2. The low byte
// goes first, so 0xA5EC is stored as EC A5.
void putU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}

void putU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

void addU16(Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void addU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

static void addU64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Copies the bit pattern instead of converting the value, then writes it low byte first whatever
// the host's byte order.
void addF64(Bytes& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  addU64(b, bits);
}

// Writes code units as they stand, without a byte order mark, so a lone surrogate passes through
// too.
Bytes utf16(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) addU16(b, c);
  return b;
}

// ---- ZIP

static std::string deflateRaw(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib emit a bare deflate stream without its header and trailer,
  // which is what a ZIP entry holds.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // deflateBound() gives the worst-case size, so one call with Z_FINISH can complete. The string
  // is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Local headers and payloads go straight into the file, while the matching central records collect
// in a second buffer that is appended at the end.
std::string zip(const std::vector<ZipEntry>& entries) {
  Bytes file, central;
  for (const ZipEntry& e : entries) {
    // Method 8 alone is compressed. With another number the header names that method but the
    // payload is the plain data.
    std::string payload = e.method == 8 ? deflateRaw(e.data) : e.data;
    // ZIP takes the CRC and the first size from the uncompressed data. Overriding either changes
    // the headers and leaves the payload intact.
    uint32_t crc = e.crc.value_or(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    uint64_t usize = e.declaredSize.value_or(e.data.size());
    uint64_t csize = payload.size();
    // Taken before the local header is appended, because the central record has to point at that
    // header's first byte.
    uint32_t offset = file.size();
    Bytes extraLocal, extraCentral;
    // The ZIP64 extra field has id 1 and 16 bytes: uncompressed size, then compressed size. The
    // 32-bit fields are filled with 0xFFFFFFFF to send the reader there. The offset stays in its
    // normal field, so it is not repeated here.
    if (e.zip64) {
      addU16(extraLocal, 1);
      addU16(extraLocal, 16);
      addU64(extraLocal, usize);
      addU64(extraLocal, csize);
      extraCentral = extraLocal;
    }
    uint32_t usize32 = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize);
    uint32_t csize32 = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(csize);
    uint16_t need = e.zip64 ? 45 : 20;

    addU32(file, 0x04034b50);
    addU16(file, need);
    addU16(file, e.flags);
    addU16(file, e.method);
    addU16(file, 0);
    // Time is zero, but the packed date holds the month from bit 5 and the day below it, so 1 << 5
    // | 1 = 0x21 is month 1, day 1. A zero would mean month 0.
    addU16(file, 0x21);
    addU32(file, crc);
    addU32(file, csize32);
    addU32(file, usize32);
    addU16(file, e.name.size());
    addU16(file, extraLocal.size());
    file.insert(file.end(), e.name.begin(), e.name.end());
    file.insert(file.end(), extraLocal.begin(), extraLocal.end());
    file.insert(file.end(), payload.begin(), payload.end());

    addU32(central, 0x02014b50);
    // The high byte 3 marks the entry as made on Unix, so the upper 16 bits of the external
    // attributes are read as a file mode.
    addU16(central, 0x031E);
    addU16(central, need);
    addU16(central, e.flags);
    addU16(central, e.method);
    addU16(central, 0);
    addU16(central, 0x21);
    addU32(central, crc);
    addU32(central, csize32);
    addU32(central, usize32);
    addU16(central, e.name.size());
    addU16(central, extraCentral.size());
    // Three empty fields: comment length, starting disk and internal attributes.
    addU16(central, 0);
    addU16(central, 0);
    addU16(central, 0);
    addU32(central, e.external);
    addU32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), extraCentral.begin(), extraCentral.end());
  }
  // Must be read before the central directory is appended, as it is the directory's own start.
  uint32_t cdOffset = file.size();
  file.insert(file.end(), central.begin(), central.end());
  addU32(file, 0x06054b50);
  addU16(file, 0);
  addU16(file, 0);
  // The entry count is written twice: for this disk and for the whole archive, which are the same
  // in a single-file archive.
  addU16(file, entries.size());
  addU16(file, entries.size());
  addU32(file, central.size());
  addU32(file, cdOffset);
  addU16(file, 0);
  return std::string(file.begin(), file.end());
}

static const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";

std::string documentXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

std::string relsXml(const std::string& relationships) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationships + "</Relationships>";
}

// Extra entries follow the fixed parts and do not replace them, so an extra with a fixed part's
// name produces a duplicate entry. The relationships part is left out when rels is empty.
std::string docx(const std::string& body, std::vector<ZipEntry> extra, const std::string& rels) {
  std::vector<ZipEntry> entries{{"[Content_Types].xml", kContentTypes}, {"word/document.xml", documentXml(body)}};
  if (!rels.empty()) entries.push_back({"word/_rels/document.xml.rels", relsXml(rels)});
  for (auto& e : extra) entries.push_back(std::move(e));
  return zip(entries);
}

std::string worksheetXml(const std::string& sheetData) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         sheetData + "</sheetData></worksheet>";
}

// Unlike docx(), this writes the relationships part even when rels is empty. The r:id values in
// sheets have to match the ids in rels, and the worksheets themselves come in through extra.
std::string xlsx(const std::string& sheets, const std::string& rels, std::vector<ZipEntry> extra,
                 const std::string& workbookPr) {
  std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
      workbookPr + "<sheets>" + sheets + "</sheets></workbook>";
  std::vector<ZipEntry> entries{{"[Content_Types].xml", kContentTypes},
                                {"xl/workbook.xml", workbook},
                                {"xl/_rels/workbook.xml.rels", relsXml(rels)}};
  for (auto& e : extra) entries.push_back(std::move(e));
  return zip(entries);
}

// ---- Compound file

namespace {

// Special FAT values: end of a chain, free sector, sector holding FAT, sector holding DIFAT.
constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;

Bytes dirEntry(const std::string& name, uint8_t type, uint32_t start, uint32_t size) {
  Bytes e(128, 0);
  for (size_t i = 0; i < name.size() && i < 31; ++i) putU16(e, 2 * i, static_cast<uint8_t>(name[i]));
  // The length is in bytes and includes the terminating zero: "Workbook" has 8 characters, so 2 *
  // 9 = 18.
  putU16(e, 64, static_cast<uint16_t>(2 * (name.size() + 1)));
  e[66] = type;
  e[67] = 1;
  // Left sibling, right sibling and child start as "none", which has the same value as kFree.
  // compound() links the entries later.
  putU32(e, 68, kFree);
  putU32(e, 72, kFree);
  putU32(e, 76, kFree);
  putU32(e, 116, start);
  putU32(e, 120, size);
  return e;
}

}  // namespace

Bytes compound(const std::vector<CfbStream>& streams, const CfbOptions& options, CfbLayout* layout) {
  const uint32_t S = 1u << options.sectorShift;
  std::vector<Bytes> sectors;  // payload of each regular sector
  std::vector<uint32_t> fat;
  // Splits data into zero-padded sectors and links each to the next. With 512-byte sectors, 1000
  // bytes in an empty file take sectors 0 and 1 and give the FAT entries 1 and kEnd. Empty data
  // returns early, as there is no last entry to close.
  auto allocChain = [&](const Bytes& data) -> uint32_t {
    if (data.empty()) return kEnd;
    uint32_t first = sectors.size();
    for (size_t off = 0; off < data.size(); off += S) {
      Bytes s(S, 0);
      std::memcpy(s.data(), data.data() + off, std::min<size_t>(S, data.size() - off));
      sectors.push_back(std::move(s));
      fat.push_back(static_cast<uint32_t>(sectors.size()));
    }
    fat.back() = kEnd;
    return first;
  };

  CfbLayout out;
  Bytes mini;
  std::vector<uint32_t> miniFat;
  std::vector<std::pair<const CfbStream*, uint32_t>> starts;
  for (const CfbStream& s : streams) {
    uint32_t start;
    // The cutoff has to equal the 4096 written at header offset 56, since a reader picks the
    // regular or the mini chain by comparing the size with it.
    if (s.data.size() >= 4096) {
      start = allocChain(s.data);
    } else if (s.data.empty()) {
      start = kEnd;
    } else {
      // Chunks are padded to 64 bytes, so this division is exact. A first stream of 100 bytes
      // takes mini sectors 0 and 1, with miniFat entries 1 and kEnd.
      start = mini.size() / 64;
      for (size_t off = 0; off < s.data.size(); off += 64) {
        Bytes chunk(64, 0);
        std::memcpy(chunk.data(), s.data.data() + off, std::min<size_t>(64, s.data.size() - off));
        mini.insert(mini.end(), chunk.begin(), chunk.end());
        miniFat.push_back(static_cast<uint32_t>(mini.size() / 64));
      }
      miniFat.back() = kEnd;
    }
    out.start[s.name] = start;
    starts.emplace_back(&s, start);
  }
  // The mini stream is itself stored as a regular chain. The root entry carries its start and
  // size.
  uint32_t miniStart = allocChain(mini);
  Bytes miniFatBytes;
  for (uint32_t v : miniFat) addU32(miniFatBytes, v);
  uint32_t miniFatStart = allocChain(miniFatBytes);

  // Directory: root, then every top-level entry chained through right
  // siblings; a storage's one child is its stream.
  std::vector<Bytes> dir;
  dir.push_back(dirEntry("Root Entry", 5, miniStart, mini.size()));
  std::vector<std::string> storages;
  std::vector<uint32_t> topLevel;
  for (auto [s, start] : starts) {
    Bytes e = dirEntry(s->name, 2, start, s->data.size());
    if (s->storage.empty()) {
      topLevel.push_back(dir.size());
      dir.push_back(e);
    } else {
      uint32_t storageId = dir.size();
      dir.push_back(dirEntry(s->storage, 1, 0, 0));
      topLevel.push_back(storageId);
      // The stream entry is pushed next, so the current directory size is its index: with a root
      // at 0 and the storage at 1, the child is 2.
      putU32(dir[storageId], 76, dir.size());
      dir.push_back(e);
    }
  }
  // The root points at the first top-level entry and the rest hang off it as a plain list in input
  // order, not as a tree sorted by name.
  if (!topLevel.empty()) putU32(dir[0], 76, topLevel[0]);
  for (size_t i = 0; i + 1 < topLevel.size(); ++i) putU32(dir[topLevel[i]], 72, topLevel[i + 1]);
  Bytes dirBytes;
  for (auto& e : dir) dirBytes.insert(dirBytes.end(), e.begin(), e.end());
  while (dirBytes.size() % S) dirBytes.push_back(0);  // unused entries are zero (type 0)
  // Runs after padding but before allocation, so a directory that the callback resizes still gets
  // a chain of the right length.
  if (options.patchDirectory) options.patchDirectory(dirBytes);
  uint32_t dirStart = allocChain(dirBytes);

  // FAT and DIFAT sizes depend on each other; settle them.
  const uint32_t perSector = S / 4;
  uint32_t data = sectors.size(), F = 1, D = 0;
  // FAT sectors need FAT entries themselves, so the sizes are recomputed until they stop changing.
  // With 128 entries per sector, 127 data sectors fit with F = 1, while 128 need F = 2. The header
  // lists 109 FAT sectors; beyond that a DIFAT sector holds 127 numbers plus a link, so F = 236
  // needs one and F = 237 needs two.
  while (true) {
    uint32_t total = data + F + D;
    uint32_t needF = (total + perSector - 1) / perSector;
    uint32_t needD = needF > 109 ? (needF - 109 + perSector - 2) / (perSector - 1) : 0;
    if (needF == F && needD == D) break;
    F = needF;
    D = needD;
  }
  uint32_t fatFirst = data, difFirst = data + F;
  // The table has exactly one entry per data sector here, so these land on the numbers starting at
  // fatFirst and difFirst. No chain may be allocated after this point.
  for (uint32_t i = 0; i < F; ++i) fat.push_back(kFatSect);
  for (uint32_t i = 0; i < D; ++i) fat.push_back(kDifSect);
  fat.resize(F * perSector, kFree);
  // The callback sees the complete table. It must not shrink it, because F * perSector entries are
  // read from it below.
  if (options.patchFat) options.patchFat(fat);

  // The header fills a whole sector, so sector n starts at (n + 1) * S.
  Bytes file(S, 0);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), sig, 8);
  putU16(file, 24, 0x3E);
  putU16(file, 26, options.sectorShift == 12 ? 4 : 3);
  putU16(file, 28, 0xFFFE);
  putU16(file, 30, options.sectorShift);
  putU16(file, 32, 6);
  // An override changes this number alone; the layout and the reported CfbLayout keep the real F.
  putU32(file, 44, options.fatSectorsField.value_or(F));
  putU32(file, 48, dirStart);
  putU32(file, 56, 4096);
  putU32(file, 60, miniFatStart);
  putU32(file, 64, miniFat.empty() ? 0 : (miniFatBytes.size() + S - 1) / S);
  putU32(file, 68, D ? difFirst : kEnd);
  putU32(file, 72, D);
  for (uint32_t i = 0; i < 109; ++i) putU32(file, 76 + 4 * i, i < F ? fatFirst + i : kFree);

  for (auto& s : sectors) file.insert(file.end(), s.begin(), s.end());
  for (uint32_t i = 0; i < F; ++i) {
    for (uint32_t j = 0; j < perSector; ++j) addU32(file, fat[i * perSector + j]);
  }
  // Continues where the header's 109 slots end. The last slot of a DIFAT sector links to the next
  // one, or holds kEnd.
  uint32_t nextFat = 109;
  for (uint32_t i = 0; i < D; ++i) {
    for (uint32_t j = 0; j + 1 < perSector; ++j) addU32(file, nextFat < F ? fatFirst + nextFat++ : kFree);
    addU32(file, i + 1 < D ? difFirst + i + 1 : kEnd);
  }
  out.fatSectors = F;
  out.difatSectors = D;
  if (layout) *layout = out;
  return file;
}

// ---- Word 97

Bytes word97(const std::vector<WordPiece>& pieces, const WordOptions& options) {
  // The first 1024 bytes are the zeroed file header, so the text of the first piece starts at
  // offset 1024.
  Bytes doc(1024, 0);
  putU16(doc, 0, 0xA5EC);
  putU16(doc, 2, options.nFib);
  putU16(doc, 10, options.flags);
  // There is one more character position than there are pieces: lengths 5 and 3 give 0, 5, 8 and
  // two offsets.
  std::vector<uint32_t> cps{0}, fcs;
  for (const WordPiece& p : pieces) {
    uint32_t offset = doc.size();
    if (p.compressed) {
      doc.insert(doc.end(), p.narrow.begin(), p.narrow.end());
      // An 8-bit piece is stored as twice its offset with bit 30 set: 1024 becomes 0x40000800. A
      // UTF-16 piece keeps its plain offset.
      fcs.push_back((offset * 2) | 0x40000000);
      cps.push_back(cps.back() + p.narrow.size());
    } else {
      Bytes t = utf16(p.text);
      doc.insert(doc.end(), t.begin(), t.end());
      fcs.push_back(offset);
      cps.push_back(cps.back() + p.text.size());
    }
  }
  // Read before patchCps runs, so patched positions do not change the total in the header.
  putU32(doc, 76, options.ccpText.value_or(cps.back()));
  if (options.patchCps) options.patchCps(cps);

  // The 16 leading bytes give the piece table a non-zero offset within its stream.
  Bytes table(16, 0);
  uint32_t fcClx = table.size();
  // An optional block of type 1 with 3 bytes of content, which a reader has to skip to reach the
  // piece table marked with type 2.
  if (options.withPrc) {
    table.push_back(1);
    addU16(table, 3);
    table.insert(table.end(), {9, 9, 9});
  }
  table.push_back(2);
  // Four bytes per position and eight per piece descriptor: two pieces give 4 * 3 + 8 * 2 = 28. It
  // follows the patched positions, while lcbOverride changes just the written field.
  uint32_t lcb = 4 * cps.size() + 8 * fcs.size();
  addU32(table, options.lcbOverride.value_or(lcb));
  for (uint32_t cp : cps) addU32(table, cp);
  for (uint32_t fc : fcs) {
    addU16(table, 0);
    addU32(table, fc);
    addU16(table, 0);
  }
  putU32(doc, 418, fcClx);
  putU32(doc, 422, table.size() - fcClx);
  // The same flag bit is in the header at offset 10, so the stream name agrees with what the
  // header tells a reader.
  const char* tableName = options.flags & 0x0200 ? "1Table" : "0Table";
  return compound({{"WordDocument", doc}, {tableName, table}});
}

// ---- BIFF8

Bytes record(uint16_t id, const Bytes& data) {
  Bytes r;
  addU16(r, id);
  // The length field has 16 bits and the data is not split into continuation records, so callers
  // must keep it small.
  addU16(r, data.size());
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

static Bytes bofOf(uint16_t type) {
  Bytes d;
  addU16(d, 0x0600);
  addU16(d, type);
  d.resize(16, 0);
  return record(0x0809, d);
}

Bytes bof() { return bofOf(0x0005); }
Bytes eof() { return record(0x000A, {}); }

Bytes workbook(const Bytes& globals, const std::vector<BiffSheet>& sheets) {
  Bytes head = bof();
  head.insert(head.end(), globals.begin(), globals.end());
  size_t boundLength = 0;
  // Sheet records hold absolute stream offsets of data that comes after them, so their total
  // length is needed first. For one sheet named "S1" and no globals, that is 4 + 8 + 2 = 14, and
  // its BOF lands at 20 + 14 + 4 = 38.
  for (auto& s : sheets) boundLength += 4 + 8 + s.name.size();
  size_t pos = head.size() + boundLength + 4;
  std::vector<uint32_t> positions;
  Bytes body;
  for (auto& s : sheets) {
    // The index must refer to an earlier sheet, whose position is already known. The sheet's own
    // cells are not written.
    if (s.positionOf >= 0) {
      positions.push_back(positions[s.positionOf]);
      continue;
    }
    positions.push_back(pos + body.size());
    Bytes b = bofOf(0x0010);
    body.insert(body.end(), b.begin(), b.end());
    body.insert(body.end(), s.cells.begin(), s.cells.end());
    Bytes e = eof();
    body.insert(body.end(), e.begin(), e.end());
  }
  Bytes out = head;
  for (size_t i = 0; i < sheets.size(); ++i) {
    Bytes d;
    addU32(d, positions[i]);
    d.push_back(sheets[i].visibility);
    d.push_back(sheets[i].type);
    d.push_back(sheets[i].name.size());
    // A zero flag byte says that the name has one byte per character, matching the one-byte length
    // before it.
    d.push_back(0);
    d.insert(d.end(), sheets[i].name.begin(), sheets[i].name.end());
    Bytes r = record(0x0085, d);
    out.insert(out.end(), r.begin(), r.end());
  }
  Bytes e = eof();
  out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes xls(const Bytes& stream) { return compound({{"Workbook", stream}}); }

static Bytes cellHead(uint16_t row, uint16_t col, uint16_t xf) {
  Bytes d;
  addU16(d, row);
  addU16(d, col);
  addU16(d, xf);
  return d;
}

Bytes cellNumber(uint16_t row, uint16_t col, uint16_t xf, double v) {
  Bytes d = cellHead(row, col, xf);
  addF64(d, v);
  return record(0x0203, d);
}

// The encoded value is taken as is, so a test picks the bits that select integer, float or scaled
// form.
Bytes cellRk(uint16_t row, uint16_t col, uint16_t xf, uint32_t rk) {
  Bytes d = cellHead(row, col, xf);
  addU32(d, rk);
  return record(0x027E, d);
}

// The index refers to a shared string table that the caller has to supply in the globals.
Bytes cellLabelSst(uint16_t row, uint16_t col, uint32_t index) {
  Bytes d = cellHead(row, col, 0);
  addU32(d, index);
  return record(0x00FD, d);
}

// One record type serves both cases: the second byte tells whether the first is a boolean or an
// error code.
Bytes cellBoolErr(uint16_t row, uint16_t col, uint8_t value, bool error) {
  Bytes d = cellHead(row, col, 0);
  d.push_back(value);
  d.push_back(error ? 1 : 0);
  return record(0x0205, d);
}

// result8 should be exactly 8 bytes, since the fields after it have no positions of their own. The
// final zero is the formula length, so the cell has a cached result and no expression.
Bytes cellFormula(uint16_t row, uint16_t col, uint16_t xf, const Bytes& result8) {
  Bytes d = cellHead(row, col, xf);
  d.insert(d.end(), result8.begin(), result8.end());
  addU16(d, 0);
  addU32(d, 0);
  addU16(d, 0);
  return record(0x0006, d);
}

}  // namespace pellix::test
