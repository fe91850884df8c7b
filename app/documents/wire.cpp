/*
 * Turns an Office or a FileIssue into the CBOR reply and back. OfficeWire::write sends its items
 * through Writer, which hands them to the sink in parts; TextIndex gathers the cell texts first,
 * so that the sheets can refer to them by number. Decoding pulls the items through Reader in the
 * order they were written, since nothing in the reply names them: a change to write needs the same
 * change in decode. Reader throws FileIssue::invalid at an item of the wrong kind or length, while
 * decode checks tags, counts and ranges.
 */
#include "documents/wire.h"

#include <bit>
#include <cstring>
#include <string>

#include "documents/text.h"

namespace pellix {

namespace {

// Writes CBOR through a buffer of its own, handing full buffers to the sink;
// a text too long for the buffer goes to the sink directly.
class Writer {
 public:
  explicit Writer(const OfficeWire::Sink& sink) : _sink(sink) {}
  // Nothing is sent on destruction: bytes still in the buffer reach the sink only through flush(),
  // which has to be the last call.
  ~Writer() = default;

  // The shortest head that holds `v`: the major type in the top three bits, then the value itself
  // or the code for the width of the big-endian number that follows. array(300) gives 0x99 0x01
  // 0x2C, that is 4 << 5 | 25 and two bytes.
  void head(uint8_t major, uint64_t v) {
    // Nine bytes is the longest head, and put() checks no bounds, so the room is made here.
    if (sizeof _buffer - _length < 9) flush();
    uint8_t m = static_cast<uint8_t>(major << 5);
    if (v < 24) {
      put(m | static_cast<uint8_t>(v));
    } else if (v <= 0xFF) {
      put(m | 24);
      put(static_cast<uint8_t>(v));
    } else if (v <= 0xFFFF) {
      put(m | 25);
      be(v, 2);
    } else if (v <= 0xFFFFFFFF) {
      put(m | 26);
      be(v, 4);
    } else {
      put(m | 27);
      be(v, 8);
    }
  }
  void uint(uint64_t v) { head(0, v); }
  void array(uint64_t n) { head(4, n); }
  void text(std::string_view s) {
    head(3, s.size());
    raw(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  void bytes(std::span<const uint8_t> b) {
    head(2, b.size());
    raw(b.data(), b.size());
  }
  void boolean(bool b) {
    if (_length == sizeof _buffer) flush();
    put(b ? 0xF5 : 0xF4);
  }

  // The span points into `_buffer`, which later writes overwrite, so a sink has to use or copy the
  // bytes before it returns.
  void flush() {
    if (_length > 0) _sink(std::span<const uint8_t>(_buffer, _length));
    _length = 0;
  }

 private:
  void put(uint8_t b) { _buffer[_length++] = b; }
  void be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  void raw(const uint8_t* p, size_t n) {
    if (n > sizeof _buffer - _length) {
      // What is buffered goes out before the long text, or the sink would get the bytes out of
      // order. Up to 32768 bytes then start the empty buffer; more skip the copy.
      flush();
      if (n > sizeof _buffer / 2) {
        _sink(std::span<const uint8_t>(p, n));
        return;
      }
    }
    std::memcpy(_buffer + _length, p, n);
    _length += n;
  }

  const OfficeWire::Sink& _sink;
  uint8_t _buffer[65536];
  size_t _length = 0;
};

// The index of each distinct cell text, found by its address: open
// addressing over indexes into `texts`, sized once for every cell.
class TextIndex {
 public:
  // At least twice as many slots as cells, so a probe in add() meets an empty one; a power of two
  // lets `_mask` stand in for a remainder. Three cells give 8 slots and mask 7. `_mask` is
  // computed from `_slots`, so it has to be declared after it.
  explicit TextIndex(size_t cells) : _slots(std::bit_ceil(2 * cells + 2), kEmpty), _mask(_slots.size() - 1) {
    texts.reserve(cells);
  }

  // Gives `text` the next index unless it has one.
  void add(const std::string* text) {
    size_t i = slot(text);
    while (_slots[i] != kEmpty) {
      if (texts[_slots[i]] == text) return;
      i = (i + 1) & _mask;
    }
    _slots[i] = static_cast<uint32_t>(texts.size());
    texts.push_back(text);
  }

  // Only for a text that add() has seen: the probe stops at a match and not at an empty slot.
  uint32_t at(const std::string* text) const {
    size_t i = slot(text);
    while (texts[_slots[i]] != text) i = (i + 1) & _mask;
    return _slots[i];
  }

  std::vector<const std::string*> texts;  // in the order they were added

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  size_t slot(const std::string* text) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(text) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & _mask;
  }
  std::vector<uint32_t> _slots;
  size_t _mask;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : _in(in) {}

  uint64_t uint() { return head(0); }
  // decode sizes vectors by this count before it reads their items, so a count above the bytes
  // left has to fail here.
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
    // Compared with what is left rather than as `_pos + n`, which a length near 2^64 would wrap
    // round.
    if (n > remaining()) throw FileIssue::invalid;
    const uint8_t* p = _in.data() + _pos;
    _pos += n;
    return p;
  }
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

void OfficeWire::write(const Office& office, const Sink& sink) {
  Writer w(sink);
  w.array(4);
  w.uint(0);

  size_t cells = 0;
  for (const Sheet& sheet : office.sheets) cells += static_cast<size_t>(sheet.cellCount());
  TextIndex index(cells);
  for (const Sheet& sheet : office.sheets) {
    for (const SheetRow& row : sheet.rows()) {
      for (const SheetCell& cell : row.cells) index.add(cell.text.get());
    }
  }
  w.array(index.texts.size());
  for (const std::string* s : index.texts) w.text(*s);

  w.array(office.blocks.size());
  for (const WordBlock& b : office.blocks) {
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
      // The row number and two items a cell, so always an odd length: three cells give 7. decode
      // relies on that and gets the 3 back from 7 / 2.
      w.array(1 + 2 * row.cells.size());
      w.uint(row.number);
      for (const SheetCell& cell : row.cells) {
        w.uint(cell.column);
        w.uint(index.at(cell.text.get()));
      }
    }
  }
  w.flush();
}

std::vector<uint8_t> OfficeWire::encode(const Office& office) {
  std::vector<uint8_t> out;
  write(office, [&](std::span<const uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); });
  return out;
}

std::vector<uint8_t> OfficeWire::encode(FileIssue issue) {
  std::vector<uint8_t> out;
  // A named Sink, because Writer keeps a reference: a lambda passed straight in would become a
  // temporary that is gone after the constructor.
  Sink sink = [&](std::span<const uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); };
  Writer w(sink);
  w.array(2);
  w.uint(1);
  w.text(fileIssueName(issue));
  w.flush();
  return out;
}

std::variant<Office, FileIssue> OfficeWire::decode(std::span<const uint8_t> reply) {
  Reader r(reply);
  uint64_t top = r.array();
  uint64_t tag = r.uint();
  if (tag == 1 && top == 2) {
    std::string name = r.text();
    if (!r.atEnd()) throw FileIssue::invalid;
    // Looks the name up among the issues numbered 0 to `unsupported`; an enumerator placed after
    // that one would not be found.
    for (int i = 0; i <= static_cast<int>(FileIssue::unsupported); ++i) {
      if (fileIssueName(static_cast<FileIssue>(i)) == name) return static_cast<FileIssue>(i);
    }
    throw FileIssue::invalid;
  }
  if (tag != 0 || top != 4) throw FileIssue::invalid;

  std::vector<CellText> strings(r.array());
  for (CellText& s : strings) s = std::make_shared<const std::string>(r.text());

  Office office;
  office.blocks.resize(r.array());
  for (WordBlock& b : office.blocks) {
    uint64_t n = r.array();
    uint64_t kind = r.uint();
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
      if (n < 1 || n % 2 == 0) throw FileIssue::invalid;
      uint64_t number = r.uint();
      for (uint64_t k = 0; k < n / 2; ++k) {
        uint64_t column = r.uint(), s = r.uint();
        // Tested as unsigned, before the casts, so that a huge number cannot pass as a negative
        // one.
        if (s >= strings.size() || number > uint64_t(Sheet::kMaxRow) || column > uint64_t(Sheet::kMaxColumn)) {
          throw FileIssue::invalid;
        }
        sheet.add(static_cast<int64_t>(number), static_cast<int64_t>(column), strings[s]);
      }
    }
    // The worker's counts include replaced cells, which the rows no longer show.
    if (columns < uint64_t(sheet._columns) || columns > uint64_t(Sheet::kMaxColumn) + 1 ||
        cellCount < uint64_t(sheet._cellCount) || cellCount > uint64_t(Sheet::kMaxCells) ||
        charCount < uint64_t(sheet._charCount) || charCount > uint64_t(Sheet::kMaxChars)) {
      throw FileIssue::invalid;
    }
    sheet._columns = static_cast<int>(columns);
    sheet._cellCount = static_cast<int>(cellCount);
    sheet._charCount = static_cast<int64_t>(charCount);
  }
  if (!r.atEnd()) throw FileIssue::invalid;
  // A reply of [0, [], [], []] is well formed but holds no document, so it counts as garbled too.
  if (office.blocks.empty() && office.sheets.empty()) throw FileIssue::invalid;
  return office;
}

}  // namespace pellix
