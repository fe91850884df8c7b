// The attachment preview: confirms the file is still attached, downloads
// it and shows it (a photo or PDF page in the zoomable viewer, a workbook
// grid or a document's blocks), with a fixed text for every failure. It
// watches the live data and gives up with "missing" when the message goes.
//
// Load flow (one at a time; a new load cancels the old one's transfer):
//   check access -> download -> prepare -> shown
// A PDF page change skips the first two and renders from the kept bytes.
#pragma once

#include "core/conversation.h"
#include "core/fault.h"
#include "core/property_group.h"
#include "core/upload.h"
#include "navigator.h"
#include "preview_source.h"
#include "word_model.h"
#include "workbook_model.h"
#include "zoom.h"

#include <QImage>
#include <QMatrix4x4>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::screens {

// The fixed text of an issue for a file of `kind`.
QString issueText(FileIssue issue, FileKind kind);
// "1.0 МиБ" from 1,048,576 bytes on, else the KiB rounded up with " КиБ".
QString sizeText(qint64 bytes);
// The download limit of a kind in MiB: 16 photos, 50 PDF, 25 the rest.
int limitMiB(FileKind kind);

inline const QString kStageAccess = QStringLiteral("Проверяем доступ");
inline const QString kStageDownload = QStringLiteral("Скачиваем файл");
inline const QString kStagePrepare = QStringLiteral("Готовим предпросмотр");

class PreviewPage : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("pushed by the upload tiles")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY loadChanged)
  Q_PROPERTY(pellix::screens::PreviewPage::Mode mode READ mode NOTIFY loadChanged)
  Q_PROPERTY(QString stage READ stage NOTIFY loadChanged)
  Q_PROPERTY(QString issue READ issue NOTIFY loadChanged)
  Q_PROPERTY(bool retryable READ retryable NOTIFY loadChanged)
  Q_PROPERTY(QImage image READ image NOTIFY contentChanged)
  Q_PROPERTY(int page READ page NOTIFY pagingChanged)
  Q_PROPERTY(int pageCount READ pageCount NOTIFY pagingChanged)
  Q_PROPERTY(QString pageText READ pageText NOTIFY pagingChanged)
  Q_PROPERTY(bool canBack READ canBack NOTIFY pagingChanged)
  Q_PROPERTY(bool canNext READ canNext NOTIFY pagingChanged)
  Q_PROPERTY(QMatrix4x4 zoom READ zoom NOTIFY zoomChanged)
  Q_PROPERTY(double scale READ scale NOTIFY zoomChanged)
  Q_PROPERTY(WorkbookModel* workbook READ workbook NOTIFY contentChanged)
  Q_PROPERTY(WordModel* document READ document NOTIFY contentChanged)

 public:
  // What the page shows: a failure, a load stage, a workbook grid, a
  // document's blocks, or the zoomable viewer (photo or PDF page).
  enum class Mode { Viewer, Issue, Stage, Workbook, Document };
  Q_ENUM(Mode)

  // The page for one upload of message `messageId` in `conversation`.
  PreviewPage(Upload upload, LiveChats* live, ConversationPtr conversation, qint64 messageId,
              const PreviewContext& context, QObject* parent = nullptr);
  // The same over another source (tests).
  PreviewPage(Upload upload, std::unique_ptr<PreviewSource> source, qint64 messageId, QObject* parent = nullptr);
  ~PreviewPage() override;

  QString title() const { return _upload.name; }
  QString subtitle() const;
  Mode mode() const;
  QString stage() const { return _stage.value_or(QString()); }
  QString issue() const;
  std::optional<FileIssue> issueKind() const { return _issue; }
  // Every issue but `unsupported` offers "Повторить".
  bool retryable() const { return _issue && *_issue != FileIssue::unsupported; }
  QImage image() const { return _image; }
  int page() const { return _page; }
  int pageCount() const { return _pageCount; }
  QString pageText() const;
  bool canBack() const { return _page > 0; }
  bool canNext() const { return _page + 1 < _pageCount; }
  QMatrix4x4 zoom() const { return _zoom.matrix; }
  double scale() const { return _zoom.scale(); }
  WorkbookModel* workbook() const { return _workbook; }
  WordModel* document() const { return _document; }
  qint64 size() const { return _size; }
  const std::shared_ptr<Transfer>& transfer() const { return _transfer; }

  // "Повторить": a full load.
  Q_INVOKABLE void retry() { _load(std::nullopt); }
  Q_INVOKABLE void previous();
  Q_INVOKABLE void next();
  // The buttons: × 1.25, × 0.8 about the viewer's centre, and back to identity.
  Q_INVOKABLE void zoomIn() { _scale(1.25); }
  Q_INVOKABLE void zoomOut() { _scale(0.8); }
  Q_INVOKABLE void fit();
  // Gestures: a pinch or wheel step about a point, and panning.
  Q_INVOKABLE void zoomAt(double factor, double x, double y);
  Q_INVOKABLE void pan(double dx, double dy);
  // The viewer's box, for the focal point of the buttons.
  Q_INVOKABLE void setViewport(double width, double height);

 Q_SIGNALS:
  // Subtitle, mode, stage and issue.
  void loadChanged();
  // The image, workbook or document shown.
  void contentChanged();
  // The PDF page and its buttons.
  void pagingChanged();
  void zoomChanged();

 private:
  // Listener on the live data.
  void _checkMessage();
  // Emits the signals of the property groups whose values moved.
  void _publish();
  void _start();
  void _close();
  QCoro::Task<> _load(std::optional<int> next);
  void _scale(double factor);
  void _clear();
  void _show(QImage image, int page);

  Upload _upload;
  std::shared_ptr<PreviewSource> _source;
  qint64 _messageId;
  QMetaObject::Connection _watch;
  bool _started = false;
  bool _closed = false;

  std::optional<QString> _stage;
  std::shared_ptr<Transfer> _transfer = std::make_shared<Transfer>();
  QByteArray _pdf;
  QImage _image;
  QPointer<WorkbookModel> _workbook;
  QPointer<WordModel> _document;
  int _page = 0;
  int _pageCount = 0;
  qint64 _size = 0;
  std::optional<FileIssue> _issue;
  PropertyGroup<QString, Mode, QString, QString, bool> _loadGroup;
  PropertyGroup<qint64, WorkbookModel*, WordModel*> _content;  // the image by its cache key
  PropertyGroup<int, int, QString, bool, bool> _paging;
  Zoom _zoom;
  QSizeF _viewport;
};

}  // namespace pellix::screens
