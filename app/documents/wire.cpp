/*
 * Carries a parsed document or an issue between the worker and the app as CBOR. A document is an
 * array of tag 0, a string table, the blocks and the sheets, whose cells refer to the table by
 * index; an issue is tag 1 and a name. `Writer` and `Reader` mirror each other item by item, so a
 * change to the layout in `encode` needs the same change in `decode`. `decode` treats the reply as
 * unverified input and checks types, lengths, indexes and totals while it rebuilds the sheets.
 */
#include "documents/wire.h"

#include <string>
#include <unordered_map>

#include "documents/text.h"

namespace pellix {

namespace {

class Writer {
 public:
  // Writes the type in the top three bits and the value in the shortest form that holds it. An
  // array of 300 items starts 99 01 2C: 0x80 | 25, then 300 in two bytes, high byte first.
  void head(uint8_t major, uint64_t v) {
    uint8_t m = static_cast<uint8_t>(major << 5);
    if (v < 24) {
      out.push_back(m | static_cast<uint8_t>(v));
    } else if (v <= 0xFF) {
      out.push_back(m | 24);
      out.push_back(static_cast<uint8_t>(v));
    } else if (v <= 0xFFFF) {
      out.push_back(m | 25);
      be(v, 2);
    } else if (v <= 0xFFFFFFFF) {
      out.push_back(m | 26);
      be(v, 4);
    } else {
      out.push_back(m | 27);
      be(v, 8);
    }
  }
  void uint(uint64_t v) { head(0, v); }
  void array(uint64_t n) { head(4, n); }
  void text(std::string_view s) {
    head(3, s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  void bytes(std::span<const uint8_t> b) {
    head(2, b.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  void boolean(bool b) { out.push_back(b ? 0xF5 : 0xF4); }

  std::vector<uint8_t> out;

 private:
  void be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : _in(in) {}

  uint64_t uint() { return head(0); }
  // The bound matters because `decode` sizes vectors from this count: a short reply cannot ask for
  // more elements than it has bytes left.
  uint64_t array() {
    uint64_t n = head(4);
    if (n > remaining()) throw FileIssue::invalid;  // every item takes a byte at least
    return n;
  }
  std::string text() {
    uint64_t n = head(3);
    std::string s(reinterpret_cast<const char*>(take(n)), n);
    if (!isUtf8(s)) throw FileIssue::invalid;
    return s;
  }
  std::vector<uint8_t> bytes() {
    uint64_t n = head(2);
    const uint8_t* p = take(n);
    return std::vector<uint8_t>(p, p + n);
  }
  bool boolean() {
    uint8_t b = *take(1);
    if (b != 0xF4 && b != 0xF5) throw FileIssue::invalid;
    return b == 0xF5;
  }
  bool atEnd() const { return _pos == _in.size(); }

 private:
  uint64_t remaining() const { return _in.size() - _pos; }
  const uint8_t* take(uint64_t n) {
    // Compared with what is left instead of adding to `_pos`, so a huge length cannot overflow the
    // sum.
    if (n > remaining()) throw FileIssue::invalid;
    const uint8_t* p = _in.data() + _pos;
    _pos += n;
    return p;
  }
  // Reads one item head and insists on the expected type. Values below 24 sit in the first byte;
  // 24 to 27 announce 1, 2, 4 or 8 more bytes. Longer forms than needed are accepted.
  uint64_t head(uint8_t major) {
    uint8_t b = *take(1);
    if ((b >> 5) != major) throw FileIssue::invalid;
    uint8_t info = b & 0x1F;
    if (info < 24) return info;
    int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
    if (n == 0) throw FileIssue::invalid;  // indefinite lengths are not written
    const uint8_t* p = take(n);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  std::span<const uint8_t> _in;
  size_t _pos = 0;
};

}  // namespace

std::vector<uint8_t> OfficeWire::encode(const Office& office) {
  Writer w;
  w.array(4);
  w.uint(0);

  size_t cells = 0;
  for (const Sheet& sheet : office.sheets) cells += static_cast<size_t>(sheet.cellCount());
  // Keyed by address, not content: cells sharing one `CellText` send it once, while equal texts
  // held separately are sent separately. The addresses stay valid because `office` is not changed
  // here.
  std::unordered_map<const std::string*, uint64_t> index;
  index.reserve(cells);
  std::vector<const std::string*> strings;
  strings.reserve(cells);
  for (const Sheet& sheet : office.sheets) {
    for (const SheetRow& row : sheet.rows()) {
      for (const SheetCell& cell : row.cells) {
        // A new text gets the current table size as its index, which is the position it is then
        // pushed to. A known one is left alone.
        if (index.try_emplace(cell.text.get(), strings.size()).second) strings.push_back(cell.text.get());
      }
    }
  }
  w.array(strings.size());
  for (const std::string* s : strings) w.text(*s);

  w.array(office.blocks.size());
  for (const WordBlock& b : office.blocks) {
    // Exactly one form is written per block: a picture goes before cells, and cells before text.
    // Fields of the other forms are not sent.
    if (b.image) {
      w.array(2);
      w.uint(2);
      w.bytes(*b.image);
    } else if (b.cells) {
      w.array(2);
      w.uint(1);
      w.array(b.cells->size());
      for (const std::string& c : *b.cells) w.text(c);
    } else {
      w.array(3);
      w.uint(0);
      w.text(b.text);
      w.boolean(b.heading);
    }
  }

  w.array(office.sheets.size());
  for (const Sheet& sheet : office.sheets) {
    w.array(5);
    w.text(sheet.name());
    w.uint(sheet.columns());
    w.uint(sheet.cellCount());
    w.uint(sheet.charCount());
    w.array(sheet.rows().size());
    for (const SheetRow& row : sheet.rows()) {
      // One item for the row number and two per cell, so three cells make an array of 7.
      w.array(1 + 2 * row.cells.size());
      w.uint(row.number);
      for (const SheetCell& cell : row.cells) {
        w.uint(cell.column);
        w.uint(index.at(cell.text.get()));
      }
    }
  }
  // A member of a local is not moved on return by itself; without the move the whole reply would
  // be copied.
  return std::move(w.out);
}

std::vector<uint8_t> OfficeWire::encode(FileIssue issue) {
  Writer w;
  w.array(2);
  w.uint(1);
  w.text(fileIssueName(issue));
  return std::move(w.out);
}

// Returns a `FileIssue` only when the worker reported one; a reply that breaks the format throws
// `invalid` instead.
std::variant<Office, FileIssue> OfficeWire::decode(std::span<const uint8_t> reply) {
  Reader r(reply);
  uint64_t top = r.array();
  uint64_t tag = r.uint();
  if (tag == 1 && top == 2) {
    std::string name = r.text();
    if (!r.atEnd()) throw FileIssue::invalid;
    // Tries each value from 0 up to `unsupported`, so an issue added after that one would not be
    // recognised.
    for (int i = 0; i <= static_cast<int>(FileIssue::unsupported); ++i) {
      if (fileIssueName(static_cast<FileIssue>(i)) == name) return static_cast<FileIssue>(i);
    }
    throw FileIssue::invalid;
  }
  if (tag != 0 || top != 4) throw FileIssue::invalid;

  std::vector<CellText> strings(r.array());
  // Each text is allocated once here and then shared by the cells that name its index.
  for (CellText& s : strings) s = std::make_shared<const std::string>(r.text());

  Office office;
  office.blocks.resize(r.array());
  for (WordBlock& b : office.blocks) {
    uint64_t n = r.array();
    uint64_t kind = r.uint();
    // Kind and array length must agree, so an unknown kind or a block with extra items is
    // rejected.
    if (kind == 0 && n == 3) {
      b.text = r.text();
      b.heading = r.boolean();
    } else if (kind == 1 && n == 2) {
      std::vector<std::string> cells(r.array());
      for (std::string& c : cells) c = r.text();
      b.cells = std::move(cells);
    } else if (kind == 2 && n == 2) {
      b.image = r.bytes();
    } else {
      throw FileIssue::invalid;
    }
  }

  uint64_t sheets = r.array();
  office.sheets.reserve(sheets);
  for (uint64_t i = 0; i < sheets; ++i) {
    if (r.array() != 5) throw FileIssue::invalid;
    Sheet& sheet = office.sheets.emplace_back(r.text());
    uint64_t columns = r.uint(), cellCount = r.uint(), charCount = r.uint();
    uint64_t rows = r.array();
    for (uint64_t j = 0; j < rows; ++j) {
      uint64_t n = r.array();
      // The row number plus pairs always gives an odd count, and `n / 2` below is then the number
      // of cells: 7 gives 3.
      if (n < 1 || n % 2 == 0) throw FileIssue::invalid;
      uint64_t number = r.uint();
      for (uint64_t k = 0; k < n / 2; ++k) {
        uint64_t column = r.uint(), s = r.uint();
        // Compared while still unsigned, so a huge value is rejected before the casts below could
        // turn it negative.
        if (s >= strings.size() || number > uint64_t(Sheet::kMaxRow) || column > uint64_t(Sheet::kMaxColumn)) {
          throw FileIssue::invalid;
        }
        // Going through `add` applies the sheet's own limits again and rebuilds its private lookup
        // maps, which are not sent.
        sheet.add(static_cast<int64_t>(number), static_cast<int64_t>(column), strings[s]);
      }
    }
    // The worker's counts include replaced cells, which the rows no longer show.
    if (columns < uint64_t(sheet._columns) || columns > uint64_t(Sheet::kMaxColumn) + 1 ||
        cellCount < uint64_t(sheet._cellCount) || cellCount > uint64_t(Sheet::kMaxCells) ||
        charCount < uint64_t(sheet._charCount) || charCount > uint64_t(Sheet::kMaxChars)) {
      throw FileIssue::invalid;
    }
    // The worker's totals replace the rebuilt ones. If one cell was written twice, the worker
    // counted 2 and the rebuild 1; 2 is kept, provided it is within the limit.
    sheet._columns = static_cast<int>(columns);
    sheet._cellCount = static_cast<int>(cellCount);
    sheet._charCount = static_cast<int64_t>(charCount);
  }
  if (!r.atEnd()) throw FileIssue::invalid;
  // A successful parse has content, so a document with neither blocks nor sheets is not a valid
  // reply.
  if (office.blocks.empty() && office.sheets.empty()) throw FileIssue::invalid;
  return office;
}

}  // namespace pellix
