// The BIFF8 reader: workbook globals, then the stored cell values of every
// visible worksheet of the "Workbook" stream.
#include <cstring>
#include <unordered_map>

#include "core/fault.h"
#include "documents/biff8.h"
#include "documents/compound.h"
#include "documents/little_endian.h"
#include "documents/number.h"
#include "documents/office.h"
#include "documents/text.h"

namespace pellix {

namespace {

// The limit spans the globals and the sheets together, because excel passes one counter by
// reference to each Records it creates.
constexpr int kMaxRecords = 250'000;
constexpr int kMaxCells = 100'000;
constexpr uint32_t kMaxStrings = 100'000;
constexpr uint32_t kMaxExtension = 4'194'304;

// The record ids this reader acts on.
namespace record {
constexpr uint16_t kBof = 0x0809;  // begins a substream
constexpr uint16_t kEof = 0x000A;  // ends it
constexpr uint16_t kFilePass = 0x002F;
constexpr uint16_t kDateMode = 0x0022;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kXf = 0x00E0;
constexpr uint16_t kFormat = 0x041E;
constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kContinue = 0x003C;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kBoolErr = 0x0205;
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRk = 0x027E;
constexpr uint16_t kMulRk = 0x00BD;
}  // namespace record
constexpr uint16_t kBiff8 = 0x0600;  // the BOF's version

using le::f64;
using le::u16;
using le::u32;
using le::u8;

// Characters from `at`: UTF-16LE when `wide`, else one byte each.
std::string chars(std::span<const uint8_t> b, size_t at, size_t count, bool wide) {
  size_t bytes = wide ? 2 * count : count;
  if (at + bytes > b.size()) throw FileIssue::invalid;
  return toUtf8(wide ? utf16le(b.data() + at, count) : latin1(b.data() + at, count));
}

// The data is a view into the stream and owns nothing, so a record is usable only while the
// stream's bytes live.
struct Record {
  uint16_t id;
  std::span<const uint8_t> data;
};

// One pass over the records from `pos` to the next EOF.
class Records {
 public:
  Records(std::span<const uint8_t> stream, size_t pos, int& counter) : _s(stream), _pos(pos), _counter(counter) {}

  // The next record, or nothing at EOF.
  std::optional<Record> next() {
    if (_pos > _s.size() || _s.size() - _pos < 4) throw FileIssue::invalid;  // no EOF
    if (++_counter > kMaxRecords) throw FileIssue::complex;
    uint16_t id = u16(_s, _pos), size = u16(_s, _pos + 2);
    if (id == record::kEof) return std::nullopt;
    if (_s.size() - _pos - 4 < size) throw FileIssue::invalid;
    Record r{id, _s.subspan(_pos + 4, size)};
    _pos += 4 + size;
    return r;
  }

 private:
  std::span<const uint8_t> _s;
  size_t _pos;
  int& _counter;
};

// The display texts of numbers by their XF index. Many cells share an XF, so
// each XF's format is worked out once.
class NumberTexts {
 public:
  NumberTexts(const std::vector<uint16_t>& xfs, const std::unordered_map<int, std::string>& formats, int dateSystem)
      : _xfs(xfs), _formats(formats), _dateSystem(dateSystem), _byXf(xfs.size() + 1) {}

  std::string text(double v, uint16_t xf) {
    // An index past the list has format 0; it shares the last slot.
    size_t slot = std::min<size_t>(xf, _xfs.size());
    std::optional<NumberFormat>& format = _byXf[slot];
    if (!format) {
      int formatId = xf < _xfs.size() ? _xfs[xf] : 0;
      auto code = _formats.find(formatId);
      std::optional<std::string_view> codeText;
      if (code != _formats.end()) codeText = code->second;
      format.emplace(formatId, codeText);
    }
    return format->show(v, _dateSystem);
  }

 private:
  const std::vector<uint16_t>& _xfs;
  const std::unordered_map<int, std::string>& _formats;
  int _dateSystem;
  std::vector<std::optional<NumberFormat>> _byXf;
};

}  // namespace

// Bit 1 selects the integer form and bit 0 the division by 100; the other 30 bits are the value.
// For 0xC0E7 (49383) both bits are set: 49383 >> 2 is 12345, and the result is 123.45. The signed
// shift keeps negative integers negative.
double rkNumber(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return rk & 1 ? v / 100 : v;
}

SharedReader::SharedReader(const std::vector<std::span<const uint8_t>>& chunks) : _chunks(chunks) {}

// Moves to the next chunk only when a byte is wanted, not when the last one is taken. string()
// depends on this: after the last byte of a chunk the position equals the chunk's size, which is
// how it notices the boundary. The loop also passes over empty chunks.
uint8_t SharedReader::byte() {
  while (_chunk < _chunks.size() && _pos >= _chunks[_chunk].size()) {
    ++_chunk;
    _pos = 0;
  }
  if (_chunk >= _chunks.size()) throw FileIssue::invalid;
  return _chunks[_chunk][_pos++];
}

uint16_t SharedReader::word() {
  uint16_t lo = byte();
  return static_cast<uint16_t>(lo | (byte() << 8));
}

// Crosses chunk boundaries without treating any byte as flags, unlike the character loop in
// string(). Like byte(), it may stop exactly at the end of a chunk.
void SharedReader::skip(uint64_t n) {
  while (n > 0) {
    if (_chunk >= _chunks.size()) throw FileIssue::invalid;
    uint64_t here = _chunks[_chunk].size() - std::min<uint64_t>(_pos, _chunks[_chunk].size());
    if (here == 0) {
      ++_chunk;
      _pos = 0;
      continue;
    }
    uint64_t take = std::min(here, n);
    _pos += take;
    n -= take;
  }
}

std::string SharedReader::string() {
  uint16_t count = word();
  uint8_t flags = byte();
  // The optional counts stand before the characters, while the data they measure comes after them.
  // They must therefore be read here, in this order, and kept for the skip at the end.
  uint32_t runs = flags & 0x08 ? word() : 0;
  uint32_t extension = 0;
  if (flags & 0x04) {
    uint32_t lo = word();
    extension = lo | (static_cast<uint32_t>(word()) << 16);
    if (extension > kMaxExtension) throw FileIssue::complex;
  }
  bool wide = flags & 0x01;
  std::u16string out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // When characters remain at a chunk boundary, the next chunk opens with a fresh flags byte, so
    // one string can change between one and two bytes per character. Without this read that byte
    // would be taken for text and the rest would be shifted.
    if (_chunk < _chunks.size() && _pos == _chunks[_chunk].size()) wide = byte() & 0x01;  // the CONTINUE's own flags
    if (wide) {
      out += static_cast<char16_t>(word());
    } else {
      out += static_cast<char16_t>(byte());
    }
  }
  // Formatting runs take 4 bytes each. Passing over them and the extension leaves the reader at
  // the start of the next string; 2 runs and a 10-byte extension skip 18 bytes.
  skip(4ull * runs + extension);
  return toUtf8(out);
}

namespace {

// What the workbook globals say that the cells need.
struct Globals {
  std::vector<std::span<const uint8_t>> sstChunks;  // the SST record and its CONTINUE records
  std::vector<uint16_t> xfs;                        // format id by XF index
  std::unordered_map<int, std::string> formats;     // number format codes by id
  int dateSystem = 1900;
  std::vector<std::pair<uint32_t, size_t>> sheets;  // stream position, sheet index
};

// A BIFF8 workbook's stream opens with a BOF of that version.
void checkWorkbookStart(std::span<const uint8_t> s) {
  if (s.size() < 6 || u16(s, 0) != record::kBof || u16(s, 4) != kBiff8) throw FileIssue::unsupported;
}

// A visible worksheet: its name becomes a sheet, its position is kept.
void readBoundSheet(std::span<const uint8_t> d, Office& office, Globals& g) {
  if (u8(d, 4) != 0 || u8(d, 5) != 0) return;  // hidden, or no worksheet
  office.sheets.emplace_back(chars(d, 8, u8(d, 6), u8(d, 7) & 1));
  g.sheets.emplace_back(u32(d, 0), office.sheets.size() - 1);
}

// A number format code; one that does not fit its record is left out.
void readFormat(std::span<const uint8_t> d, Globals& g) {
  if (d.size() < 5) return;
  uint16_t length = u16(d, 2);
  bool wide = d[4] & 1;
  if (length <= 255 && d.size() >= 5 + (wide ? 2u : 1u) * length) g.formats[u16(d, 0)] = chars(d, 5, length, wide);
}

// The globals substream, up to its EOF; an encrypted workbook stops here.
Globals readGlobals(std::span<const uint8_t> s, Office& office, int& records) {
  Globals g;
  bool inSst = false;
  Records globals(s, 0, records);
  while (auto r = globals.next()) {
    std::span<const uint8_t> d = r->data;
    if (r->id == record::kSst || (r->id == record::kContinue && inSst)) {
      g.sstChunks.push_back(d);
      inSst = true;
      continue;
    }
    inSst = false;
    switch (r->id) {
      case record::kFilePass:
        throw FileIssue::encrypted;
      case record::kBoundSheet:
        readBoundSheet(d, office, g);
        break;
      case record::kXf:
        g.xfs.push_back(u16(d, 2));
        break;
      case record::kFormat:
        readFormat(d, g);
        break;
      case record::kDateMode:
        if (u16(d, 0) != 0) g.dateSystem = 1904;
        break;
      default:
        break;
    }
  }
  return g;
}

// Shared strings, held once and shared by every cell that shows them.
std::vector<CellText> readSharedStrings(const std::vector<std::span<const uint8_t>>& chunks) {
  std::vector<CellText> shared;
  if (chunks.empty()) return shared;
  uint32_t unique = u32(chunks[0], 4);
  if (unique > kMaxStrings) throw FileIssue::complex;
  SharedReader reader(chunks);
  reader.skip(8);
  shared.reserve(unique);
  for (uint32_t i = 0; i < unique; ++i) shared.push_back(std::make_shared<const std::string>(reader.string()));
  return shared;
}

// The cells of one worksheet, one method per kind of cell record; all
// sheets draw on one cell budget.
class SheetCells {
 public:
  SheetCells(Sheet& sheet, const std::vector<CellText>& shared, NumberTexts& numbers, int& budget)
      : _sheet(sheet), _shared(shared), _numbers(numbers), _budget(budget) {}

  void read(Records cells) {
    while (auto r = cells.next()) {
      std::span<const uint8_t> d = r->data;
      switch (r->id) {
        case record::kLabelSst:
          labelSst(d);
          break;
        case record::kLabel:
          add(u16(d, 0), u16(d, 2), chars(d, 9, u16(d, 6), u8(d, 8) & 1));
          break;
        case record::kBoolErr:
          add(u16(d, 0), u16(d, 2), std::string(boolErrText(d)));
          break;
        case record::kFormula:
          add(u16(d, 0), u16(d, 2), formulaText(d));
          break;
        case record::kNumber:
          add(u16(d, 0), u16(d, 2), _numbers.text(f64(d, 6), u16(d, 4)));
          break;
        case record::kRk:
          add(u16(d, 0), u16(d, 2), _numbers.text(rkNumber(u32(d, 6)), u16(d, 4)));
          break;
        case record::kMulRk:
          mulRk(d);
          break;
        default:
          break;
      }
    }
  }

 private:
  // A shared string's CellText or a text of the cell's own.
  template <typename Text>
  void add(uint16_t row, uint16_t col, Text text) {
    if (--_budget < 0) throw FileIssue::complex;
    _sheet.add(int64_t(row) + 1, col, std::move(text));
  }

  void labelSst(std::span<const uint8_t> d) {
    uint32_t i = u32(d, 6);
    if (i >= _shared.size()) throw FileIssue::invalid;
    add(u16(d, 0), u16(d, 2), _shared[i]);
  }

  static const char* boolErrText(std::span<const uint8_t> d) {
    return u8(d, 7) ? "#Ошибка" : u8(d, 6) ? "ИСТИНА" : "ЛОЖЬ";
  }

  // A formula's cached result.
  std::string formulaText(std::span<const uint8_t> d) {
    if (u16(d, 12) != 0xFFFF) return _numbers.text(f64(d, 6), u16(d, 4));
    // Not a number: byte 6 says which kind of result is cached.
    switch (u8(d, 6)) {
      case 1:
        return u8(d, 8) ? "ИСТИНА" : "ЛОЖЬ";
      case 2:
        return "#Ошибка";
      default:
        return "Нет числового результата";
    }
  }

  // RK values of cells side by side in one row.
  void mulRk(std::span<const uint8_t> d) {
    uint16_t row = u16(d, 0), col = u16(d, 2);
    for (size_t at = 4; at + 6 <= d.size() - std::min<size_t>(d.size(), 2); at += 6, ++col) {
      add(row, col, _numbers.text(rkNumber(u32(d, at + 2)), u16(d, at)));
    }
  }

  Sheet& _sheet;
  const std::vector<CellText>& _shared;
  NumberTexts& _numbers;
  int& _budget;
};

// Every worksheet's cells. Two sheets at one position: the cells go to the
// later sheet.
void readCells(std::span<const uint8_t> s, Office& office, const Globals& g, const std::vector<CellText>& shared,
               int& records) {
  NumberTexts numbers(g.xfs, g.formats, g.dateSystem);
  std::unordered_map<uint32_t, size_t> owner;
  for (auto [pos, index] : g.sheets) owner[pos] = index;
  int budget = kMaxCells;
  std::unordered_map<uint32_t, bool> done;
  for (auto [pos, index] : g.sheets) {
    if (owner[pos] != index || done[pos]) continue;
    done[pos] = true;
    SheetCells(office.sheets[index], shared, numbers, budget).read(Records(s, pos, records));
  }
}

}  // namespace

void Compound::excel(Office& office) {
  std::span<const uint8_t> s = view("Workbook");
  checkWorkbookStart(s);
  int records = 0;  // over all substreams
  Globals globals = readGlobals(s, office, records);
  std::vector<CellText> shared = readSharedStrings(globals.sstChunks);
  readCells(s, office, globals, shared, records);
}

}  // namespace pellix
