// Text as user-perceived characters (grapheme clusters): an emoji with its
// modifiers or a letter with its accents counts as one.
#pragma once

#include <QString>
#include <QStringList>

namespace pellix::screens {

QStringList graphemes(const QString& text);
qsizetype graphemeCount(const QString& text);
// The first `count` user-perceived characters.
QString firstGraphemes(const QString& text, qsizetype count);

}  // namespace pellix::screens
