/*
 * Presents one linked file as text, badge and colour for QML, supplies the loader for its
 * thumbnail and opens its preview page. What runs later, the loader and the push, works on copies
 * and guarded pointers instead of the tile, so neither needs the tile to stay alive.
 */
#include "upload_tile.h"

#include "core/live_chats.h"
#include "navigator.h"
#include "preview_page.h"

namespace pellix::screens {
namespace {

QCoro::Task<QByteArray> fetchSmall(QPointer<LiveChats> live, Upload upload, std::shared_ptr<Transfer> transfer) {
  // The live data may have gone while the job waited in the queue. The session is reached only
  // after this check.
  if (!live) throw FileIssue::cancelled;
  QCoro::Task<FileResult> fetching = fetchUpload(live->session(), std::move(upload), std::move(transfer), true);
  FileResult file = co_await std::move(fetching);
  QByteArray bytes = std::move(file.bytes);
  co_return bytes;
}

// Takes charge of `page`: it is handed to the navigator, or deleted here when there is no
// navigator to take it.
QCoro::Task<> pushPage(QPointer<Navigator> navigator, PreviewPage* page) {
  if (!navigator) {
    delete page;
    co_return;
  }
  // A named task: g++ 12 destroys a temporary awaited in place twice.
  QCoro::Task<std::optional<QVariant>> pushing = navigator->push(kPreviewRoute, page);
  co_await std::move(pushing);
}

}  // namespace

UploadTile::UploadTile(Upload upload, LiveChats* live, ConversationPtr conversation, qint64 messageId,
                       PreviewContext context, QObject* parent)
    : QObject(parent),
      _upload(std::move(upload)),
      _live(live),
      _conversation(std::move(conversation)),
      _messageId(messageId),
      _context(std::move(context)) {}

QString UploadTile::hint() const {
  if (_upload.kind == FileKind::other) return QStringLiteral("Формат не поддерживается");
  return _upload.label() + QStringLiteral("  ·  Просмотреть");
}

// A photo without a thumbnail falls back to the upload's address, as do all other kinds.
QString UploadTile::key() const {
  if (photo() && _upload.thumbnail) return _upload.thumbnail->toString();
  return _upload.uri.toString();
}

int UploadTile::badgeGlyph() const {
  // The old and new formats of a document share one badge, and photos and unknown kinds get the
  // default. `badgeColor` groups the kinds in the same way and must be changed together with this.
  switch (_upload.kind) {
    case FileKind::pdf:
      return 0xe415;  // picture_as_pdf
    case FileKind::doc:
    case FileKind::docx:
      return 0xe873;  // description
    case FileKind::xls:
    case FileKind::xlsx:
      return 0xe265;  // table_chart
    default:
      return 0xe24d;  // insert_drive_file
  }
}

QColor UploadTile::badgeColor() const {
  switch (_upload.kind) {
    case FileKind::pdf:
      return QColor(0xFFD94A45u);
    case FileKind::doc:
    case FileKind::docx:
      return QColor(0xFF2759DEu);
    case FileKind::xls:
    case FileKind::xlsx:
      return QColor(0xFF14855Eu);
    default:
      return QColor();
  }
}

Thumbnail::Loader UploadTile::thumbnailLoader() const {
  // Captured by value, without `this`, because the loader is called later from the image queue.
  QPointer<LiveChats> live = _live;
  Upload upload = _upload;
  return [live, upload](std::shared_ptr<Transfer> transfer) { return fetchSmall(live, upload, std::move(transfer)); };
}

PreviewPage* UploadTile::makePreview() const {
  return new PreviewPage(_upload, _live.data(), _conversation, _messageId, _context);
}

// The returned task is dropped on purpose of a tap: a QCoro task starts at once and runs on
// without its handle.
void UploadTile::open() { pushPage(QPointer<Navigator>(_context.navigator), makePreview()); }

}  // namespace pellix::screens
