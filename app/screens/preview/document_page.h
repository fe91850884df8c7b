// The demo mode's document page: one of the two demonstration attachments
// from the app's own assets, the PDF page by page through the host's
// renderer, the docx as paragraphs and table rows.
#pragma once

#include "core/entry.h"
#include "lab_documents.h"
#include "navigator.h"
#include "preview_routes.h"
#include "zoom.h"

#include <QImage>
#include <QMatrix4x4>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::screens {

class DocumentPage : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("pushed by the thread view")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString mode READ mode NOTIFY changed)
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  Q_PROPERTY(int page READ page NOTIFY changed)
  Q_PROPERTY(int pageCount READ pageCount NOTIFY changed)
  Q_PROPERTY(QString pageText READ pageText NOTIFY changed)
  Q_PROPERTY(bool canBack READ canBack NOTIFY changed)
  Q_PROPERTY(bool canNext READ canNext NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QMatrix4x4 zoom READ zoom NOTIFY zoomChanged)
  Q_PROPERTY(double scale READ scale NOTIFY zoomChanged)

 public:
  static constexpr double kMaxScale = 5;

  DocumentPage(Attachment attachment, LabDocuments documents, QObject* parent = nullptr);

  QString title() const { return attachmentName(_attachment); }
  // "failed", "loading", "pdf" or "rows", in that order of precedence.
  QString mode() const;
  QImage image() const { return _image; }
  bool hasImage() const { return !_image.isNull(); }
  int page() const { return _page; }
  int pageCount() const { return _pageCount; }
  QString pageText() const;
  bool canBack() const { return _page > 0; }
  bool canNext() const { return _page + 1 < _pageCount; }
  // Every entry a QStringList of texts shown side by side.
  QVariantList rows() const;
  bool failed() const { return _failed; }
  QMatrix4x4 zoom() const { return _zoom.matrix; }
  double scale() const { return _zoom.scale(); }

  // "Повторить": the current page again.
  Q_INVOKABLE void retry() { _load(_page); }
  Q_INVOKABLE void previous();
  Q_INVOKABLE void next();
  Q_INVOKABLE void zoomAt(double factor, double x, double y);
  Q_INVOKABLE void pan(double dx, double dy);

 Q_SIGNALS:
  void changed();
  void zoomChanged();

 private:
  QCoro::Task<> _load(int n);

  Attachment _attachment;
  LabDocuments _documents;
  bool _started = false;
  quint64 _ticket = 0;
  int _page = 0;
  int _pageCount = 0;
  QImage _image;
  std::optional<QList<QStringList>> _rows;
  bool _failed = false;
  Zoom _zoom;
};

}  // namespace pellix::screens
