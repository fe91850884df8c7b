/*
 * Cuts text only at the grapheme boundaries that QTextBoundaryFinder reports, so a cluster is not
 * split.
 */
#include "graphemes.h"

#include <QTextBoundaryFinder>

namespace pellix::screens {

QStringList graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

qsizetype graphemeCount(const QString& text) { return graphemes(text).size(); }

QString firstGraphemes(const QString& text, qsizetype count) {
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype taken = 0;
  while (finder.toNextBoundary() != -1) {
    // Stops at the boundary that ends the last wanted cluster: "abc" with count 2 gives "ab". A
    // shorter text comes back whole.
    if (++taken == count) return text.left(finder.position());
  }
  return text;
}

}  // namespace pellix::screens
