/*
 * Drives one attachment preview from the first show to the first hide, as a small state machine
 * held in `_stage`, `_issue` and the content fields. `_load` is a coroutine that awaits the source
 * step by step and rechecks after each wait whether its answer is still wanted. The live-data
 * listener can interrupt it at any wait by cancelling the shared transfer. Methods that change
 * load state set the fields first and then call `_publish`, which turns the differences into
 * signals.
 */
#include "preview_page.h"

#include "image_decode.h"
#include "workbook_model.h"
#include "word_model.h"

#include <cmath>

namespace pellix::screens {

// The limit in the `large` text comes from `limitMiB(kind)`, so a PDF names 50 and a photo 16.
// `invalid` and `cancelled` leave the switch for the general text at the end.
QString issueText(FileIssue issue, FileKind kind) {
  switch (issue) {
    case FileIssue::missing:
      return QStringLiteral("Вложение удалено или доступ к нему закрыт");
    case FileIssue::large:
      return QStringLiteral("Превышен лимит просмотра (%1 МиБ) или разрешения изображения").arg(limitMiB(kind));
    case FileIssue::external:
      return QStringLiteral("Сервер перенаправляет файл во внешнее хранилище");
    case FileIssue::encrypted:
      return QStringLiteral("Документ защищён паролем");
    case FileIssue::unsupported:
      return QStringLiteral("Этот формат пока не поддерживается");
    case FileIssue::complex:
      return QStringLiteral("Документ слишком сложный для предпросмотра");
    case FileIssue::offline:
      return QStringLiteral("Не удалось получить файл. Проверьте подключение к Zulip.");
    case FileIssue::invalid:
    case FileIssue::cancelled:
      break;
  }
  return QStringLiteral("Не удалось прочитать файл. Проверьте формат документа.");
}

int limitMiB(FileKind kind) {
  if (kind == FileKind::photo) return 16;
  if (kind == FileKind::pdf) return 50;
  return 25;
}

// Adding 1023 before the integer division rounds up: 1,025 bytes give 2048 / 1024 = 2 КиБ, and
// 1,048,575 bytes still read as 1024 КиБ.
QString sizeText(qint64 bytes) {
  if (bytes >= 1'048'576) return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" МиБ");
  return QString::number((bytes + 1023) / 1024) + QStringLiteral(" КиБ");
}

PreviewPage::PreviewPage(Upload upload, LiveChats* live, ConversationPtr conversation, qint64 messageId,
                         const PreviewContext& context, QObject* parent)
    : PreviewPage(std::move(upload),
                  std::make_unique<LivePreviewSource>(live, std::move(conversation), context.messenger, context.reader),
                  messageId, parent) {}

// Building the page loads nothing; the first show does. `_started` is never reset, so a page that
// was hidden and is shown again stays closed.
PreviewPage::PreviewPage(Upload upload, std::unique_ptr<PreviewSource> source, qint64 messageId, QObject* parent)
    : RouteModel(parent), _upload(std::move(upload)), _source(std::move(source)), _messageId(messageId) {
  connect(this, &RouteModel::shownChanged, this, [this] {
    if (shown() && !_started) _start();
    if (!shown() && _started) _close();
  });
}

PreviewPage::~PreviewPage() { _close(); }

void PreviewPage::_start() {
  _started = true;
  _watch = _source->watch(this, [this] { _checkMessage(); });
  _load(std::nullopt);
}

// Runs on hiding and again from the destructor, hence the guard. Cancelling the transfer also
// makes a suspended `_load` stop at its next check.
void PreviewPage::_close() {
  if (_closed) return;
  _closed = true;
  disconnect(_watch);
  _transfer->cancel();
  _clear();
  _zoom.reset();
}

// `_size` stays 0 until the download ends, so the subtitle is empty during the access and download
// stages.
QString PreviewPage::subtitle() const {
  if (_size <= 0) return {};
  return _upload.label() + QStringLiteral("  ·  ") + sizeText(_size);
}

// The order matters: during a PDF page turn the old image is still held, yet the stage wins until
// the new page is ready.
PreviewPage::Mode PreviewPage::mode() const {
  if (_issue) return Mode::Issue;
  if (_stage) return Mode::Stage;
  if (_workbook) return Mode::Workbook;
  if (_document) return Mode::Document;
  return Mode::Viewer;
}

void PreviewPage::_publish() {
  if (_loadGroup.update(subtitle(), mode(), stage(), issue(), retryable())) Q_EMIT loadChanged();
  if (_content.update(_image.cacheKey(), workbook(), document())) Q_EMIT contentChanged();
  if (_paging.update(page(), pageCount(), pageText(), canBack(), canNext())) Q_EMIT pagingChanged();
}

QString PreviewPage::issue() const { return _issue ? issueText(*_issue, _upload.kind) : QString(); }

// `_page` counts from 0: page 2 of 12 reads "3 / 12". Photos and office files keep a count of 0
// and get no text.
QString PreviewPage::pageText() const {
  if (_pageCount <= 0) return {};
  return QString::number(_page + 1) + QStringLiteral(" / ") + QString::number(_pageCount);
}

// Page turns are ignored while a stage is running, so quick presses don't pile up renders.
void PreviewPage::previous() {
  if (canBack() && !_stage) _load(_page - 1);
}

void PreviewPage::next() {
  if (canNext() && !_stage) _load(_page + 1);
}

// The models go through `deleteLater`, so views still bound to them survive until the next
// publish. Size and page counters are left to the caller.
void PreviewPage::_clear() {
  _image = QImage();
  _pdf = QByteArray();
  if (_workbook) _workbook->deleteLater();
  if (_document) _document->deleteLater();
  _workbook = nullptr;
  _document = nullptr;
}

void PreviewPage::_show(QImage image, int page) {
  _image = std::move(image);
  _page = page;
}

// Empty `next` means a full load; a number renders that PDF page from `_pdf`. Everything needed
// after a wait is a local, because the page may be destroyed while the coroutine is suspended.
QCoro::Task<> PreviewPage::_load(std::optional<int> next) {
  // A new load supersedes the old one: its late answers find their
  // transfer cancelled and change nothing.
  _transfer->cancel();
  auto transfer = std::make_shared<Transfer>();
  _transfer = transfer;
  QPointer<PreviewPage> self(this);
  std::shared_ptr<PreviewSource> source = _source;
  const Upload upload = _upload;
  const qint64 messageId = _messageId;
  // Must be asked after each wait, before `self` is touched: true once the page is destroyed,
  // closed, or this load's own transfer is cancelled.
  auto gone = [&self, &transfer] { return !self || self->_closed || transfer->cancelled(); };

  _stage = kStageAccess;
  _issue.reset();
  // A page turn keeps the PDF bytes, size and counters; a full load starts from nothing.
  if (!next) {
    _clear();
    _size = 0;
    _pageCount = 0;
    _page = 0;
  }
  _publish();

  std::optional<FileIssue> failure;
  try {
    if (upload.kind == FileKind::other) throw FileIssue::unsupported;
    QByteArray bytes;
    if (!next) {
      Upload current = co_await source->revalidate(messageId, upload, transfer);
      if (gone()) throw FileIssue::cancelled;
      self->_stage = kStageDownload;
      self->_publish();
      FileResult file = co_await source->fetch(std::move(current), transfer);
      if (gone()) throw FileIssue::cancelled;
      bytes = std::move(file.bytes);
      self->_size = bytes.size();
    }
    self->_stage = kStagePrepare;
    self->_publish();

    QImage image;
    std::optional<Office> office;
    if (upload.kind == FileKind::photo) {
      image = co_await decodeImage(std::move(bytes), kPhotoSide);
    } else if (upload.kind == FileKind::pdf) {
      // Kept for later page turns, which render without another download.
      if (!next) self->_pdf = bytes;
      PageResult rendered = co_await source->render(self->_pdf, next.value_or(0));
      if (gone()) throw FileIssue::cancelled;
      self->_pageCount = rendered.count;
      image = co_await decodeImage(std::move(rendered.png), kPdfPageSide);
    } else {
      office.emplace(co_await source->read(std::move(bytes), upload.kind, transfer));
      if (gone()) throw FileIssue::cancelled;
    }
    if (gone()) co_return;

    self->_zoom.reset();
    // The content decides, not the kind: an office result without sheets is shown as a document.
    if (office && !office->sheets.empty()) {
      self->_workbook = new WorkbookModel(std::move(office->sheets), self);
    } else if (office) {
      self->_document = new WordModel(std::move(office->blocks), upload.kind == FileKind::doc, self);
    } else {
      self->_show(std::move(image), next.value_or(0));
    }
    self->_stage.reset();
    self->_publish();
    Q_EMIT self->zoomChanged();
    co_return;
  } catch (FileIssue issue) {
    failure = issue;
  } catch (Fault) {
    // Faults and timeouts count as connection trouble; other exceptions, such as `DecodeError` or
    // `PdfChannelError`, end as `invalid`.
    failure = FileIssue::offline;
  } catch (const TransferTimeout&) {
    failure = FileIssue::offline;
  } catch (...) {
    failure = FileIssue::invalid;
  }
  // A superseded or closed load ends here silently, so its `cancelled` never overwrites the newer
  // state.
  if (gone()) co_return;
  // This drops the kept PDF bytes too, also when just a page turn failed.
  self->_clear();
  self->_stage.reset();
  self->_issue = failure;
  self->_publish();
}

// Once `missing` is set, further changes are ignored until a retry clears the issue. Cancelling
// first keeps a running load from replacing `missing` with its own result.
void PreviewPage::_checkMessage() {
  if (_closed || _issue == FileIssue::missing) return;
  if (_source->linked(_messageId, _upload)) return;
  _transfer->cancel();
  _clear();
  _stage.reset();
  _issue = FileIssue::missing;
  _publish();
}

void PreviewPage::setViewport(double width, double height) { _viewport = QSizeF(width, height); }

// Before the viewport is known the focal point falls back to the origin.
void PreviewPage::_scale(double factor) {
  const QPointF centre = _viewport.isEmpty() ? QPointF() : QPointF(_viewport.width() / 2, _viewport.height() / 2);
  _zoom.scaleAbout(factor, centre);
  Q_EMIT zoomChanged();
}

void PreviewPage::fit() {
  _zoom.reset();
  Q_EMIT zoomChanged();
}

void PreviewPage::zoomAt(double factor, double x, double y) {
  // Written as a negation so that NaN is rejected along with zero and negative factors.
  if (!(factor > 0)) return;
  _zoom.scaleAbout(factor, QPointF(x, y));
  Q_EMIT zoomChanged();
}

void PreviewPage::pan(double dx, double dy) {
  // At scale 1 or below there is nothing to drag into view, so the image stays put.
  if (_zoom.scale() <= 1) return;
  _zoom.pan(QPointF(dx, dy));
  Q_EMIT zoomChanged();
}

}  // namespace pellix::screens
