// The Word 97 reader: the main text of the piece table, split into
// paragraphs and table rows. No formatting, pictures or other stories.
//
// The piece table is checked whole before any text is read; the text then
// goes character by character straight into blocks, without a copy of the
// whole text in between.
#include <algorithm>
#include <memory>

#include "core/fault.h"
#include "documents/compound.h"
#include "documents/little_endian.h"
#include "documents/office.h"
#include "documents/text.h"

namespace pellix {

namespace {

constexpr uint32_t kMaxText = 3'000'000;
constexpr size_t kMaxBlocks = 30'000;
constexpr uint32_t kMaxPieces = 100'000;

using le::u16;
using le::u32;

bool isSpace(char16_t c) {
  return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == 0x85;
}

// One piece of the main text: `count` characters at `offset` of the
// "WordDocument" stream, one byte each when `narrow`, else UTF-16LE.
struct Piece {
  uint64_t offset;
  uint32_t count;
  bool narrow;
};

// The pieces that make up exactly ccpText characters of main text; `fib` is
// the start of the "WordDocument" stream, `docSize` its size.
std::vector<Piece> mainPieces(std::span<const uint8_t> fib, uint64_t docSize, std::span<const uint8_t> table) {
  uint32_t ccpText = u32(fib, 76);
  if (ccpText > kMaxText) throw FileIssue::complex;
  uint64_t fcClx = u32(fib, 418), lcbClx = u32(fib, 422);
  if (fcClx + lcbClx > table.size()) throw FileIssue::invalid;
  std::span<const uint8_t> clx = table.subspan(fcClx, lcbClx);

  uint64_t pos = 0;
  while (pos < clx.size() && clx[pos] == 1) pos += uint64_t(u16(clx, pos + 1)) + 3;
  if (pos >= clx.size() || clx[pos] != 2) throw FileIssue::invalid;
  uint64_t lcb = u32(clx, pos + 1);
  uint64_t plc = pos + 5;
  uint64_t n = lcb >= 4 ? (lcb - 4) / 12 : 0;
  if (n < 1 || n > kMaxPieces || lcb != 12 * n + 4 || plc + lcb > clx.size()) throw FileIssue::invalid;

  std::vector<Piece> pieces;
  uint64_t assembled = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t first = u32(clx, plc + 4 * i);
    if (first >= ccpText) break;
    uint32_t end = std::min(u32(clx, plc + 4 * (i + 1)), ccpText);
    if (first != assembled || end < first) throw FileIssue::invalid;
    uint32_t fc = u32(clx, plc + 4 * (n + 1) + 8 * i + 2);
    uint64_t offset = fc & 0x3FFFFFFF;
    uint32_t count = end - first;
    bool narrow = fc & 0x40000000;
    if (narrow) offset /= 2;
    if (offset + (narrow ? 1 : 2) * uint64_t(count) > docSize) throw FileIssue::invalid;
    pieces.push_back(Piece{offset, count, narrow});
    assembled += count;
  }
  if (assembled != ccpText) throw FileIssue::invalid;
  return pieces;
}

// Turns the main text, one character at a time, into blocks: a field's
// instructions and the control characters go, a part ends at each break and
// at the pair of cell marks that closes a table row, and a part that holds
// a cell mark is a row.
class TextBlocks {
 public:
  explicit TextBlocks(Office& office) : _office(office), _utf8(256, '\0') {}

  // Reads the piece in place where its bytes lie in one run of sectors,
  // else through a small buffer, so a scattered stream is never put
  // together whole.
  void add(const Piece& piece, const StreamRuns& doc) {
    const uint32_t width = piece.narrow ? 1 : 2;
    for (uint32_t done = 0; done < piece.count;) {
      uint32_t count = piece.count - done;
      uint64_t at = piece.offset + uint64_t(done) * width;
      const uint8_t* p = doc.find(at, uint64_t(count) * width);
      if (!p) {
        count = std::min<uint32_t>(count, sizeof _chunk / width);
        doc.copy(at, uint64_t(count) * width, _chunk);
        p = _chunk;
      }
      if (piece.narrow) {
        // 8-bit pieces are in the Windows code page: 0x80-0x9F are quotes
        // and dashes there, not control characters.
        units(count, [p](uint32_t i) { return p[i] < 0x80 ? char16_t(p[i]) : windows1252(p[i]); });
      } else {
        units(count, [p](uint32_t i) { return char16_t(p[2 * i] | (p[2 * i + 1] << 8)); });
      }
      done += count;
    }
  }

  void finish() {
    if (_heldMark) cellEnd();
    partEnd();
  }

 private:
  // Most characters are plain text outside a field: runs of them go straight
  // into the current cell, kept in locals; the rest take the whole way.
  template <typename Unit>
  void units(uint32_t count, Unit unitAt) {
    uint32_t i = 0;
    while (i < count) {
      if (!_inField && !_heldMark && !_high) {
        const uint32_t end = i + std::min<uint32_t>(count - i, 1024);
        if (_utf8.size() - _length < 3 * (end - i)) _utf8.resize(std::max(2 * _utf8.size(), _length + 3 * (end - i)));
        char* out = _utf8.data() + _length;
        bool hasText = _hasText;
        for (; i < end; ++i) {
          char16_t c = unitAt(i);
          if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) break;
          hasText = hasText || !isSpace(c);
          out = writeUtf8(out, c);
        }
        _length = out - _utf8.data();
        _hasText = hasText;
        if (i == end) continue;
      }
      raw(unitAt(i++));
    }
  }

  // A character of the text as stored.
  void raw(char16_t c) {
    if (_inField) {
      // A field's instructions run to its separator or its end; the
      // displayed result after a separator stays.
      if (c == 0x14 || c == 0x15) _inField = false;
      return;
    }
    if (c == 0x13) {
      _inField = true;
      return;
    }
    if (c <= 0x06 || c == 0x08 || (c >= 0x0E && c <= 0x1F)) return;
    kept(c);
  }

  // A character that is left once fields and control characters are gone.
  void kept(char16_t c) {
    if (_heldMark) {
      _heldMark = false;
      if (c == 0x07) {  // a row's last cell mark and the row mark
        partEnd();
        return;
      }
      cellEnd();
    }
    if (c == 0x07) {
      _heldMark = true;
      return;
    }
    if (c == 0x0D || c == 0x0A || c == 0x0B || c == 0x0C) {
      partEnd();
      return;
    }
    if (!isSpace(c)) _hasText = true;
    unit(c);
  }

  // One UTF-16 unit into the current cell's UTF-8; pairs of surrogates
  // join, a lone one becomes U+FFFD.
  void unit(char16_t c) {
    if (_utf8.size() - _length < 8) _utf8.resize(_utf8.size() * 2);
    char* out = _utf8.data() + _length;
    if (_high) {
      if (c >= 0xDC00 && c <= 0xDFFF) {
        out = writeUtf8(out, 0x10000 + ((char32_t(_high) - 0xD800) << 10) + (c - 0xDC00));
        _high = 0;
        _length = out - _utf8.data();
        return;
      }
      out = writeUtf8(out, 0xFFFD);
      _high = 0;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      _high = c;
    } else {
      out = writeUtf8(out, c >= 0xDC00 && c <= 0xDFFF ? 0xFFFD : c);
    }
    _length = out - _utf8.data();
  }

  std::string takeCell() {
    if (_high) {
      if (_utf8.size() - _length < 8) _utf8.resize(_utf8.size() * 2);
      _length = writeUtf8(_utf8.data() + _length, 0xFFFD) - _utf8.data();
      _high = 0;
    }
    std::string cell(_utf8.data(), _length);
    _length = 0;
    return cell;
  }

  // A cell mark inside a part: the part is a row, and a cell ends here.
  void cellEnd() {
    _hasText = true;  // a cell mark is no white space
    _cells.push_back(takeCell());
  }

  void partEnd() {
    std::string last = takeCell();
    if (_hasText) {
      if (_office.blocks.size() > kMaxBlocks) throw FileIssue::complex;
      if (_cells.empty()) {
        _office.blocks.push_back(WordBlock::paragraph(std::move(last)));
      } else {
        _cells.push_back(std::move(last));
        _office.blocks.push_back(WordBlock::row(std::move(_cells)));
      }
    }
    _cells.clear();
    _hasText = false;
  }

  Office& _office;
  bool _inField = false;
  bool _heldMark = false;  // a cell mark that may be the first of a row's pair
  bool _hasText = false;   // the current part has more than white space
  char16_t _high = 0;      // a high surrogate waiting for its pair
  std::vector<std::string> _cells;
  std::string _utf8;  // the current cell's text, `_length` bytes of it
  size_t _length = 0;
  uint8_t _chunk[65536];  // piece bytes that cross from one run to the next
};

}  // namespace

void Compound::word(Office& office) {
  // The text stream is the document's bulk: it is read where it lies.
  StreamRuns doc = runs("WordDocument");
  std::vector<uint8_t> fib(std::min<uint64_t>(doc.size(), 426));
  doc.copy(0, fib.size(), fib.data());
  if (u16(fib, 0) != 0xA5EC || u16(fib, 2) < 193) throw FileIssue::unsupported;
  uint16_t flags = u16(fib, 10);
  if (flags & 0x0100 || flags & 0x8000) throw FileIssue::encrypted;
  std::span<const uint8_t> table = view(flags & 0x0200 ? "1Table" : "0Table");

  std::vector<Piece> pieces = mainPieces(fib, doc.size(), table);
  office.blocks.reserve(std::min<size_t>(u32(fib, 76), kMaxBlocks + 1));
  auto blocks = std::make_unique<TextBlocks>(office);
  for (const Piece& piece : pieces) blocks->add(piece, doc);
  blocks->finish();
}

}  // namespace pellix
