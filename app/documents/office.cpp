#include "documents/office.h"

#include "documents/compound.h"
#include "documents/package.h"
#include "documents/text.h"

namespace pellix {

WordBlock WordBlock::paragraph(std::string text, bool heading) {
  WordBlock b;
  b.text = std::move(text);
  b.heading = heading;
  return b;
}

WordBlock WordBlock::row(std::vector<std::string> cells) {
  WordBlock b;
  b.cells = std::move(cells);
  return b;
}

WordBlock WordBlock::picture(std::vector<uint8_t> bytes) {
  WordBlock b;
  b.image = std::move(bytes);
  return b;
}

void Sheet::add(int64_t row, int64_t column, std::string text) {
  if (text.empty()) {
    add(row, column, CellText());
    return;
  }
  add(row, column, std::make_shared<const std::string>(std::move(text)));
}

void Sheet::add(int64_t row, int64_t column, CellText text) {
  if (row < 1 || row > kMaxRow || column < 0 || column > kMaxColumn) throw FileIssue::invalid;
  if (!text || text->empty()) return;
  _charCount += static_cast<int64_t>(utf16Length(*text));
  _cellCount += 1;
  if (_cellCount > kMaxCells || _charCount > kMaxChars) throw FileIssue::complex;
  if (column + 1 > _columns) _columns = static_cast<int>(column + 1);

  auto [rowIt, newRow] = _rowAt.try_emplace(static_cast<int>(row), _rows.size());
  if (newRow) _rows.push_back(SheetRow{static_cast<int>(row), {}});
  SheetRow& r = _rows[rowIt->second];
  auto [cellIt, newCell] = _cellAt.try_emplace(row * (kMaxColumn + 1) + column, r.cells.size());
  if (newCell) {
    r.cells.push_back(SheetCell{static_cast<int>(column), std::move(text)});
  } else {
    r.cells[cellIt->second].text = std::move(text);
  }
}

const std::string* Sheet::cell(int row, int column) const {
  auto r = _rowAt.find(row);
  if (r == _rowAt.end()) return nullptr;
  auto c = _cellAt.find(int64_t(row) * (kMaxColumn + 1) + column);
  if (c == _cellAt.end()) return nullptr;
  return _rows[r->second].cells[c->second].text.get();
}

Office Office::parse(std::span<const uint8_t> bytes, FileKind kind) {
  if (bytes.empty() || bytes.size() > kMaxBytes) throw FileIssue::large;
  Office office;
  try {
    switch (kind) {
      case FileKind::docx: Package(bytes).word(office); break;
      case FileKind::xlsx: Package(bytes).excel(office); break;
      case FileKind::doc: Compound(bytes).word(office); break;
      case FileKind::xls: Compound(bytes).excel(office); break;
      default: throw FileIssue::unsupported;
    }
  } catch (FileIssue) {
    throw;
  } catch (...) {
    // Running out of the worker's capped memory included: the readers' own
    // limits are what make a document too complex.
    throw FileIssue::invalid;
  }
  if (office.blocks.empty() && office.sheets.empty()) throw FileIssue::unsupported;
  return office;
}

}  // namespace pellix
