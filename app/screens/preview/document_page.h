// The demo mode's document page: one of the two demonstration attachments
// from the app's own assets, the PDF page by page through the host's
// renderer, the docx as paragraphs and table rows.
#pragma once

#include "core/entry.h"
#include "core/property_group.h"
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
  Q_PROPERTY(pellix::screens::DocumentPage::Mode mode READ mode NOTIFY loadChanged)
  Q_PROPERTY(QImage image READ image NOTIFY contentChanged)
  Q_PROPERTY(int page READ page NOTIFY pagingChanged)
  Q_PROPERTY(int pageCount READ pageCount NOTIFY pagingChanged)
  Q_PROPERTY(QString pageText READ pageText NOTIFY pagingChanged)
  Q_PROPERTY(bool canBack READ canBack NOTIFY pagingChanged)
  Q_PROPERTY(bool canNext READ canNext NOTIFY pagingChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY contentChanged)
  Q_PROPERTY(QMatrix4x4 zoom READ zoom NOTIFY zoomChanged)
  Q_PROPERTY(double scale READ scale NOTIFY zoomChanged)

 public:
  static constexpr double kMaxScale = 5;

  // What the page shows, in this order of precedence: a failure, a load,
  // the PDF page, the document's rows.
  enum class Mode { Failed, Loading, Pdf, Rows };
  Q_ENUM(Mode)

  DocumentPage(Attachment attachment, LabDocuments documents, QObject* parent = nullptr);

  QString title() const { return attachmentName(_attachment); }
  Mode mode() const;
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
  void loadChanged();
  // The page image or the rows shown.
  void contentChanged();
  // The PDF page and its buttons.
  void pagingChanged();
  void zoomChanged();

 private:
  QCoro::Task<> _load(int n);
  // Emits the signals of the property groups whose values moved.
  void _publish();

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
  PropertyGroup<Mode> _loadGroup;
  PropertyGroup<qint64, bool, QList<QStringList>> _content;  // the image by its cache key
  PropertyGroup<int, int, QString, bool, bool> _paging;
};

}  // namespace pellix::screens
