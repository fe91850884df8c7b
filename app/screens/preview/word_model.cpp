/*
 * Serves a fixed list of parsed document blocks to a list view. The blocks come in through the
 * constructor and nothing here changes them afterwards, so no reset or change signal is needed.
 * The view asks by the names in roleNames(), and data() derives the value from a single block at
 * each request.
 */
#include "word_model.h"

#include "escaped_html.h"

#include <QByteArray>
#include <QStringList>

namespace pellix::screens {

WordModel::WordModel(std::vector<WordBlock> blocks, bool doc, QObject* parent)
    : QAbstractListModel(parent), _blocks(std::move(blocks)), _doc(doc) {}

QString WordModel::note() const {
  return _doc ? QStringLiteral("DOC · Упрощённый текст без рисунков и исходной вёрстки")
              : QStringLiteral("DOCX · Вёрстка может отличаться от оригинала");
}

int WordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_blocks.size()); }

QVariant WordModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_blocks.size())) return {};
  const WordBlock& b = _blocks[size_t(index.row())];
  switch (role) {
    // The order of the checks decides the kind: a picture wins over cells, and cells win over the
    // heading flag.
    case KindRole:
      if (b.image) return QStringLiteral("image");
      if (b.cells) return QStringLiteral("row");
      return b.heading ? QStringLiteral("heading") : QStringLiteral("text");
    case TextRole:
      return QString::fromStdString(b.text);
    case HtmlRole:
      return escapedHtml(QString::fromStdString(b.text));
    case CellsRole: {
      QStringList cells;
      if (b.cells)
        for (const std::string& c : *b.cells) cells << QString::fromStdString(c);
      return cells;
    }
    case ImageRole:
      // The QByteArray constructor copies the bytes, so the value does not depend on the model's
      // lifetime.
      return b.image ? QByteArray(reinterpret_cast<const char*>(b.image->data()), qsizetype(b.image->size()))
                     : QByteArray();
  }
  return {};
}

QHash<int, QByteArray> WordModel::roleNames() const {
  return {{KindRole, "kind"}, {TextRole, "text"}, {CellsRole, "cells"}, {ImageRole, "image"}, {HtmlRole, "html"}};
}

}  // namespace pellix::screens
