/*
 * Builds the document model and picks the reader that fills it. Office::parse hands an empty
 * Office to the reader for the file kind, and lets no exception but a FileIssue out. Sheet::add
 * stores cell texts by row and column under fixed limits, with TextPool holding the strings that
 * arrive unshared. Sheet keeps several indexes in step with its rows, so cells must enter through
 * add.
 */
#include "documents/office.h"

#include <algorithm>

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
    // A null text still goes through the range check but takes no slot in the pool.
    add(row, column, CellText());
    return;
  }
  add(row, column, _texts.add(std::move(text)));
}

CellText TextPool::add(std::string text) {
  if (_used == _size) {
    _size = _size == 0 ? kFirstBlock : std::min(2 * _size, kLargestBlock);
    // A full block is let go, not resized, so strings already handed out never move; it lives on
    // while a CellText shares it.
    _block = std::make_shared<std::string[]>(_size);
    _used = 0;
  }
  std::string& slot = _block[_used++];
  slot = std::move(text);
  // Points at one string but owns the whole block, so a single surviving text keeps its entire
  // block alive.
  return CellText(_block, &slot);
}

void Sheet::add(int64_t row, int64_t column, CellText text) {
  if (row < 1 || row > kMaxRow || column < 0 || column > kMaxColumn) throw FileIssue::invalid;
  if (!text || text->empty()) return;
  _charCount += static_cast<int64_t>(utf16Length(*text));
  _cellCount += 1;
  if (_cellCount > kMaxCells || _charCount > kMaxChars) throw FileIssue::complex;
  if (column + 1 > _columns) _columns = static_cast<int>(column + 1);

  // Cells tend to follow each other in one row, and then the map lookup is skipped.
  size_t rowIndex = _lastRow;
  if (rowIndex >= _rows.size() || _rows[rowIndex].number != row) {
    // The new row's index is the size before the push; _rows and _unordered must grow together for
    // it to fit both.
    auto [it, newRow] = _rowAt.try_emplace(static_cast<int>(row), _rows.size());
    if (newRow) {
      // Rows tend to be alike: room for as many cells as the last new row has.
      size_t room = _rows.empty() ? 0 : _rows.back().cells.size();
      _rows.push_back(SheetRow{static_cast<int>(row), {}});
      _rows.back().cells.reserve(room);
      _unordered.push_back(false);
    }
    rowIndex = it->second;
  }
  _lastRow = rowIndex;
  SheetRow& r = _rows[rowIndex];
  // Columns stay below 16384, so each pair has its own key: row 2, column 3 gives 32771.
  const int64_t key = row * (kMaxColumn + 1);

  int64_t at = find(rowIndex, column);
  if (at >= 0) {
    r.cells[at].text = std::move(text);
    return;
  }
  // With columns 0 and 5 stored, adding 2 indexes both old cells and then appends 2 at index 2.
  if (!_unordered[rowIndex] && !r.cells.empty() && column < r.cells.back().column) {
    // Out of order from here on: index the row's cells by column.
    _unordered[rowIndex] = true;
    for (size_t i = 0; i < r.cells.size(); ++i) _cellAt.emplace(key + r.cells[i].column, i);
  }
  if (_unordered[rowIndex]) _cellAt.emplace(key + column, r.cells.size());
  r.cells.push_back(SheetCell{static_cast<int>(column), std::move(text)});
}

int64_t Sheet::find(size_t rowIndex, int64_t column) const {
  const SheetRow& r = _rows[rowIndex];
  if (_unordered[rowIndex]) {
    auto c = _cellAt.find(int64_t(r.number) * (kMaxColumn + 1) + column);
    return c == _cellAt.end() ? -1 : static_cast<int64_t>(c->second);
  }
  // A column past the last one needs no search, which keeps left-to-right filling cheap.
  if (r.cells.empty() || column > r.cells.back().column) return -1;
  auto c = std::lower_bound(r.cells.begin(), r.cells.end(), column,
                            [](const SheetCell& cell, int64_t col) { return cell.column < col; });
  return c != r.cells.end() && c->column == column ? c - r.cells.begin() : -1;
}

const std::string* Sheet::cell(int row, int column) const {
  auto r = _rowAt.find(row);
  if (r == _rowAt.end()) return nullptr;
  int64_t at = find(r->second, column);
  return at < 0 ? nullptr : _rows[r->second].cells[at].text.get();
}

Office Office::parse(std::span<const uint8_t> bytes, FileKind kind) {
  if (bytes.empty() || bytes.size() > kMaxBytes) throw FileIssue::large;
  Office office;
  try {
    switch (kind) {
      case FileKind::docx:
        Package(bytes).word(office);
        break;
      case FileKind::xlsx:
        Package(bytes).excel(office);
        break;
      case FileKind::doc:
        Compound(bytes).word(office);
        break;
      case FileKind::xls:
        Compound(bytes).excel(office);
        break;
      default:
        throw FileIssue::unsupported;
    }
  } catch (FileIssue) {
    // Passed on as it is, or the handler below would turn every issue into invalid.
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
