// The Word 97 reader: the main text of the piece table, split into
// paragraphs and table rows. No formatting, pictures or other stories.
#include "core/fault.h"
#include "documents/compound.h"
#include "documents/office.h"
#include "documents/text.h"

namespace pellix {

namespace {

constexpr uint32_t kMaxText = 3'000'000;
constexpr size_t kMaxBlocks = 30'000;
constexpr uint32_t kMaxPieces = 100'000;

uint16_t u16(const std::vector<uint8_t>& b, uint64_t at) {
  if (at + 2 > b.size()) throw FileIssue::invalid;
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t u32(const std::vector<uint8_t>& b, uint64_t at) {
  if (at + 4 > b.size()) throw FileIssue::invalid;
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool isSpace(char16_t c) {
  return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == 0x85;
}

std::u16string mainText(const std::vector<uint8_t>& doc, const std::vector<uint8_t>& table) {
  uint32_t ccpText = u32(doc, 76);
  if (ccpText > kMaxText) throw FileIssue::complex;
  uint64_t fcClx = u32(doc, 418), lcbClx = u32(doc, 422);
  if (fcClx + lcbClx > table.size()) throw FileIssue::invalid;
  std::vector<uint8_t> clx(table.begin() + fcClx, table.begin() + fcClx + lcbClx);

  uint64_t pos = 0;
  while (pos < clx.size() && clx[pos] == 1) pos += uint64_t(u16(clx, pos + 1)) + 3;
  if (pos >= clx.size() || clx[pos] != 2) throw FileIssue::invalid;
  uint64_t lcb = u32(clx, pos + 1);
  uint64_t plc = pos + 5;
  uint64_t n = lcb >= 4 ? (lcb - 4) / 12 : 0;
  if (n < 1 || n > kMaxPieces || lcb != 12 * n + 4 || plc + lcb > clx.size()) throw FileIssue::invalid;

  std::u16string text;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t first = u32(clx, plc + 4 * i);
    if (first >= ccpText) break;
    uint32_t end = std::min(u32(clx, plc + 4 * (i + 1)), ccpText);
    if (first != text.size() || end < first) throw FileIssue::invalid;
    uint32_t fc = u32(clx, plc + 4 * (n + 1) + 8 * i + 2);
    uint64_t offset = fc & 0x3FFFFFFF;
    uint64_t count = end - first;
    if (fc & 0x40000000) {
      offset /= 2;
      if (offset + count > doc.size()) throw FileIssue::invalid;
      // 8-bit pieces are in the Windows code page: 0x80-0x9F are quotes and
      // dashes there, not control characters.
      text += windows1252(doc.data() + offset, count);
    } else {
      if (offset + 2 * count > doc.size()) throw FileIssue::invalid;
      text += utf16le(doc.data() + offset, count);
    }
  }
  if (text.size() != ccpText) throw FileIssue::invalid;
  return text;
}

std::u16string cleaned(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0x13) {
      // A field's instructions run to its separator or its end; the
      // displayed result after a separator stays.
      size_t j = i + 1;
      while (j < text.size() && text[j] != 0x14 && text[j] != 0x15) ++j;
      i = j;
      continue;
    }
    if (c <= 0x06 || c == 0x08 || (c >= 0x0E && c <= 0x1F)) continue;
    out += c;
  }
  return out;
}

}  // namespace

void Compound::word(Office& office) {
  std::vector<uint8_t> doc = stream("WordDocument");
  if (u16(doc, 0) != 0xA5EC || u16(doc, 2) < 193) throw FileIssue::unsupported;
  uint16_t flags = u16(doc, 10);
  if (flags & 0x0100 || flags & 0x8000) throw FileIssue::encrypted;
  std::vector<uint8_t> table = stream(flags & 0x0200 ? "1Table" : "0Table");

  std::u16string text = cleaned(mainText(doc, table));

  auto emit = [&](std::u16string_view part) {
    size_t a = 0, b = part.size();
    while (a < b && isSpace(part[a])) ++a;
    while (b > a && isSpace(part[b - 1])) --b;
    if (a == b) return;
    if (office.blocks.size() > kMaxBlocks) throw FileIssue::complex;
    if (part.find(u'\x07') != std::u16string_view::npos) {
      std::vector<std::string> cells;
      size_t start = 0;
      while (true) {
        size_t bell = part.find(u'\x07', start);
        cells.push_back(toUtf8(part.substr(start, bell == std::u16string_view::npos ? bell : bell - start)));
        if (bell == std::u16string_view::npos) break;
        start = bell + 1;
      }
      office.blocks.push_back(WordBlock::row(std::move(cells)));
    } else {
      office.blocks.push_back(WordBlock::paragraph(toUtf8(part)));
    }
  };

  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0x0D || c == 0x0A || c == 0x0B || c == 0x0C) {
      emit(std::u16string_view(text).substr(start, i - start));
      start = i + 1;
    } else if (c == 0x07 && i + 1 < text.size() && text[i + 1] == 0x07) {
      emit(std::u16string_view(text).substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  emit(std::u16string_view(text).substr(start));
}

}  // namespace pellix
