// The spreadsheet grid of a parsed workbook: the selected sheet, its row
// numbers in order, the column geometry and the cells in view. The view
// builds only the rows and columns this model says are visible.
#pragma once

#include "documents/office.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace pellix::screens {

inline constexpr double kRowNumberWidth = 54;
inline constexpr double kHeaderHeight = 36;
inline constexpr double kRowHeight = 44;
inline constexpr double kMinColumnWidth = 178;
inline constexpr double kMaxColumnWidth = 240;

// Column letters of a 0-based column index in bijective base 26: A..Z, AA...
QString columnLetters(int index);

// The first and one-past-last column to build for horizontal position x.
struct ColumnSpan {
  int first = 0;
  int end = 0;
  bool operator==(const ColumnSpan&) const = default;
};
ColumnSpan visibleColumns(double x, double viewWidth, double columnWidth, int columns);

// (W - 54) / columns clamped to 178..240.
double columnWidth(double viewWidth, int columns);

class WorkbookModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the preview page")
  Q_PROPERTY(QStringList sheetNames READ sheetNames CONSTANT)
  Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY selectedChanged)
  Q_PROPERTY(int columns READ columns NOTIFY selectedChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY selectedChanged)

 public:
  explicit WorkbookModel(std::vector<Sheet> sheets, QObject* parent = nullptr);

  QStringList sheetNames() const;
  int selected() const { return _selected; }
  int rowCount() const { return int(_numbers.size()); }
  int columns() const;
  bool empty() const { return _numbers.empty(); }
  const std::vector<int>& numbers() const { return _numbers; }

  // Shows another sheet; the view scrolls back to the top left on the signal.
  Q_INVOKABLE void select(int index);

  Q_INVOKABLE double columnWidth(double viewWidth) const;
  // [first, end] of the columns to build at horizontal position x.
  Q_INVOKABLE QVariantList visibleColumns(double x, double viewWidth) const;
  Q_INVOKABLE QString letters(int column) const { return columnLetters(column); }
  // The number of the line at `line` (0-based position in the list).
  Q_INVOKABLE int rowNumber(int line) const;
  // The text of one cell, empty when it has none.
  Q_INVOKABLE QString cellText(int line, int column) const;
  // "B7" for column 1 of the line numbered 7.
  Q_INVOKABLE QString address(int line, int column) const;

 Q_SIGNALS:
  void selectedChanged();
  // The view jumps both scrollers to the start.
  void scrollHome();

 private:
  void _number();

  std::vector<Sheet> _sheets;
  int _selected = 0;
  std::vector<int> _numbers;
};

}  // namespace pellix::screens
