// The blocks of a parsed word-processing document, as the document view's
// list shows them: headings, paragraphs, table rows and pictures.
#pragma once

#include "documents/office.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace pellix::screens {

class WordModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the preview page")
  Q_PROPERTY(QString note READ note CONSTANT)

 public:
  enum Role { KindRole = Qt::UserRole + 1, TextRole, CellsRole, ImageRole, HtmlRole };

  WordModel(std::vector<WordBlock> blocks, bool doc, QObject* parent = nullptr);

  // The note above the blocks: what a doc or a docx preview leaves out.
  QString note() const;
  bool doc() const { return _doc; }

  int rowCount(const QModelIndex& parent = {}) const override;
  // KindRole: "image", "heading", "text" or "row"; HtmlRole: the text as
  // rich text that shows it as it is.
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<WordBlock> _blocks;
  bool _doc;
};

}  // namespace pellix::screens
