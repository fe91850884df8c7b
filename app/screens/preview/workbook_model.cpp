/*
 * Turns parsed sheets into a grid the view can build piece by piece. Selecting a sheet rebuilds a
 * sorted list of row numbers, and row lookups go from a list position through that list to the
 * sheet's own numbering. Column geometry is computed on demand from the view's width and scroll
 * position.
 */
#include "workbook_model.h"

#include <algorithm>
#include <cmath>

namespace pellix::screens {

QString columnLetters(int index) {
  QString out;
  // There is no zero digit, hence the n - 1. Index 27 starts with n = 28, which gives B, then n =
  // 1, which gives A: "AB".
  for (int n = index + 1; n > 0; n = (n - 1) / 26) out.prepend(QChar(u'A' + (n - 1) % 26));
  return out;
}

double columnWidth(double viewWidth, int columns) {
  // max(1, columns) prevents a division by zero. A view 854 wide with 4 columns gives 800 / 4 =
  // 200.
  return std::clamp((viewWidth - kRowNumberWidth) / std::max(1, columns), kMinColumnWidth, kMaxColumnWidth);
}

ColumnSpan visibleColumns(double x, double viewWidth, double w, int columns) {
  const int first = std::clamp(int(std::floor((x - kRowNumberWidth) / w)), 0, std::max(0, columns - 1));
  // The two extra columns cover those cut off at the edges. With x = 254, width 854, w = 200 and
  // 20 columns, the span is 1 to 8.
  const int end = std::clamp(first + int(std::ceil(viewWidth / w)) + 2, 0, columns);
  return {first, end};
}

WorkbookModel::WorkbookModel(std::vector<Sheet> sheets, QObject* parent) : QObject(parent), _sheets(std::move(sheets)) {
  _number();
}

QStringList WorkbookModel::sheetNames() const {
  QStringList out;
  for (const Sheet& s : _sheets) out << QString::fromStdString(s.name());
  return out;
}

int WorkbookModel::columns() const { return _sheets.empty() ? 1 : _sheets[size_t(_selected)].columns(); }

void WorkbookModel::select(int index) {
  if (index < 0 || index >= int(_sheets.size())) return;
  Q_EMIT scrollHome();
  _selected = index;
  // The numbers must be rebuilt before selectedChanged, because rowCount and empty are read from
  // them.
  _number();
  Q_EMIT selectedChanged();
}

void WorkbookModel::_number() {
  _numbers.clear();
  if (_sheets.empty()) return;
  for (const SheetRow& r : _sheets[size_t(_selected)].rows())
    if (!r.cells.empty()) _numbers.push_back(r.number);
  std::sort(_numbers.begin(), _numbers.end());
}

double WorkbookModel::columnWidth(double viewWidth) const { return screens::columnWidth(viewWidth, columns()); }

QVariantList WorkbookModel::visibleColumns(double x, double viewWidth) const {
  const ColumnSpan span = screens::visibleColumns(x, viewWidth, columnWidth(viewWidth), columns());
  return {span.first, span.end};
}

int WorkbookModel::rowNumber(int line) const {
  return line >= 0 && line < int(_numbers.size()) ? _numbers[size_t(line)] : 0;
}

QString WorkbookModel::cellText(int line, int column) const {
  if (_sheets.empty() || line < 0 || line >= int(_numbers.size())) return {};
  const std::string* text = _sheets[size_t(_selected)].cell(_numbers[size_t(line)], column);
  return text ? QString::fromStdString(*text) : QString();
}

QString WorkbookModel::address(int line, int column) const {
  return columnLetters(column) + QString::number(rowNumber(line));
}

}  // namespace pellix::screens
