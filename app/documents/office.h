// The document model of an office file: text blocks of a word-processing
// document or the worksheets of a spreadsheet. Built inside the reader worker
// by exactly one reader; the caller then owns it alone and nothing changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fault.h"
#include "core/file_kind.h"

namespace pellix {

// One block of a word-processing document: a paragraph (`text`, `heading`),
// a table row (`cells`) or an embedded picture (`image`).
struct WordBlock {
  std::string text;
  bool heading = false;
  std::optional<std::vector<std::string>> cells;
  std::optional<std::vector<uint8_t>> image;

  static WordBlock paragraph(std::string text, bool heading = false);
  static WordBlock row(std::vector<std::string> cells);
  static WordBlock picture(std::vector<uint8_t> bytes);

  bool operator==(const WordBlock&) const = default;
};

// Cell texts are shared: a shared string used by many cells is held once.
using CellText = std::shared_ptr<const std::string>;

// Keeps the texts of many cells together: each text is a string in a shared
// block, handed out as a CellText that shares the block, so a cell costs no
// allocation of its own (beyond the characters of a long text). Blocks grow
// from 16 strings to 4,096, so a sheet of few cells stays small. A copy
// starts a block of its own.
class TextPool {
 public:
  TextPool() = default;
  TextPool(const TextPool&) {}
  TextPool& operator=(const TextPool&) {
    _block.reset();
    _size = _used = 0;
    return *this;
  }
  TextPool(TextPool&&) = default;
  TextPool& operator=(TextPool&&) = default;

  CellText add(std::string text);

 private:
  static constexpr size_t kFirstBlock = 16;
  static constexpr size_t kLargestBlock = 4096;
  std::shared_ptr<std::string[]> _block;
  size_t _size = 0;
  size_t _used = 0;
};

struct SheetCell {
  int column = 0;
  CellText text;
};

struct SheetRow {
  int number = 0;                // 1-based
  std::vector<SheetCell> cells;  // in the order they were first added
};

// One worksheet: the display texts of its non-empty cells.
class Sheet {
 public:
  static constexpr int64_t kMaxRow = 1'048'576;
  static constexpr int64_t kMaxColumn = 16'383;
  static constexpr int kMaxCells = 100'000;
  static constexpr int64_t kMaxChars = 5'000'000;

  explicit Sheet(std::string name) : _name(std::move(name)) {}

  // Adds one cell. Throws `invalid` for a row or column out of range (also for
  // an empty text), `complex` past the cell or character limit. An empty text
  // otherwise changes nothing; a second text for a cell replaces the first and
  // is counted again.
  void add(int64_t row, int64_t column, CellText text);
  void add(int64_t row, int64_t column, std::string text);

  const std::string& name() const { return _name; }
  const std::vector<SheetRow>& rows() const { return _rows; }
  int columns() const { return _columns; }
  int cellCount() const { return _cellCount; }
  int64_t charCount() const { return _charCount; }

  // The text of one cell, or nullptr when it has none.
  const std::string* cell(int row, int column) const;

 private:
  friend struct OfficeWire;

  // The index of the cell in its row, or -1.
  int64_t find(size_t rowIndex, int64_t column) const;

  std::string _name;
  TextPool _texts;
  std::vector<SheetRow> _rows;
  std::unordered_map<int, size_t> _rowAt;  // row number -> index in _rows
  size_t _lastRow = 0;                     // where the last cell went
  // Rows are almost always written left to right: while a row's columns only
  // grow, its cells are found by binary search. The cells of rows that were
  // written out of order are found through `_cellAt`.
  std::vector<bool> _unordered;                 // by index in _rows
  std::unordered_map<int64_t, size_t> _cellAt;  // row * 16384 + column -> index in its row, unordered rows only
  int _columns = 1;
  int _cellCount = 0;
  int64_t _charCount = 0;
};

// A parsed document. A successful parse has at least one block or one sheet.
struct Office {
  static constexpr size_t kMaxBytes = 26'214'400;

  std::vector<WordBlock> blocks;
  std::vector<Sheet> sheets;

  // Picks the reader by kind and runs it. Runs inside the reader worker only;
  // fails only with `FileIssue` values.
  static Office parse(std::span<const uint8_t> bytes, FileKind kind);
};

}  // namespace pellix
