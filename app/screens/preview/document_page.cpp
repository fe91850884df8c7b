/*
 * Loads a demonstration attachment, either as rows of text or as one decoded PDF page at a time,
 * and holds the zoom for that page. Loading begins when the route is first shown; paging and retry
 * go through the same _load(). Results count only while the route is shown and their ticket is the
 * latest.
 */
#include "document_page.h"

#include "image_decode.h"

#include <QPointer>

namespace pellix::screens {

DocumentPage::DocumentPage(Attachment attachment, LabDocuments documents, QObject* parent)
    : RouteModel(parent), _attachment(attachment), _documents(std::move(documents)) {
  connect(this, &RouteModel::shownChanged, this, [this] {
    // _started keeps a later return to this route from loading again.
    if (shown() && !_started) {
      _started = true;
      _load(0);
    }
  });
}

DocumentPage::Mode DocumentPage::mode() const {
  if (_failed) return Mode::Failed;
  if (!_rows && _image.isNull()) return Mode::Loading;
  if (!_image.isNull()) return Mode::Pdf;
  return Mode::Rows;
}

void DocumentPage::_publish() {
  if (_loadGroup.update(mode())) Q_EMIT loadChanged();
  if (_content.update(_image.cacheKey(), _rows.has_value(), _rows.value_or(QList<QStringList>())))
    Q_EMIT contentChanged();
  if (_paging.update(page(), pageCount(), pageText(), canBack(), canNext())) Q_EMIT pagingChanged();
}

QString DocumentPage::pageText() const {
  // _page counts from zero: page 0 of 3 reads "1 / 3".
  return QString::number(_page + 1) + QStringLiteral(" / ") + QString::number(_pageCount);
}

QVariantList DocumentPage::rows() const {
  QVariantList out;
  if (_rows)
    for (const QStringList& r : *_rows) out << QVariant(r);
  return out;
}

void DocumentPage::previous() {
  if (canBack()) _load(_page - 1);
}

void DocumentPage::next() {
  if (canNext()) _load(_page + 1);
}

void DocumentPage::zoomAt(double factor, double x, double y) {
  // Written as a negation so that NaN is refused along with zero and negative factors.
  if (!(factor > 0)) return;
  _zoom.scaleAbout(factor, QPointF(x, y), 1, kMaxScale);
  Q_EMIT zoomChanged();
}

void DocumentPage::pan(double dx, double dy) {
  if (_zoom.scale() <= 1) return;
  _zoom.pan(QPointF(dx, dy));
  Q_EMIT zoomChanged();
}

QCoro::Task<> DocumentPage::_load(int n) {
  // Only the latest load may change the page.
  const quint64 ticket = ++_ticket;
  QPointer<DocumentPage> self(this);
  // Asked after each wait; `self` comes first, as the other tests read through it.
  auto current = [&] { return self && self->shown() && self->_ticket == ticket; };
  _image = QImage();
  _failed = false;
  _publish();
  const LabDocuments documents = _documents;
  try {
    if (_attachment == Attachment::docx) {
      QList<QStringList> rows = co_await documents.meeting();
      if (!current()) co_return;
      self->_rows = std::move(rows);
    } else {
      PageResult result = co_await documents.page(n);
      if (!current()) co_return;
      QImage image = co_await decodeImage(std::move(result.png), kPdfPageSide);
      if (!current()) co_return;
      // Moves only once the new page has decoded, so a failed load leaves the number of the last
      // page shown.
      self->_page = n;
      self->_pageCount = result.count;
      self->_image = std::move(image);
      // Every page starts unzoomed.
      self->_zoom.reset();
      Q_EMIT self->zoomChanged();
    }
    self->_publish();
    co_return;
  } catch (...) {
  }
  if (!current()) co_return;
  self->_failed = true;
  self->_publish();
}

}  // namespace pellix::screens
