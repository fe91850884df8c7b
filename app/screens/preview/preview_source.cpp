/*
 * Connects the preview page to the live session, the PDF renderer and the office reader, mostly by
 * forwarding. The chats are held by a `QPointer`, so each use checks first whether they still
 * exist; once gone, access and download fail as `missing`.
 */
#include "preview_source.h"

#include "core/live_chats.h"
#include "core/session.h"

namespace pellix::screens {

QCoro::Task<FileResult> fetchUpload(ZulipSession& session, Upload upload, std::shared_ptr<Transfer> transfer,
                                    bool small) {
  // Awaiting here keeps `upload` in this coroutine's frame until the fetch ends; handing back the
  // inner task would end the copy at once.
  co_return co_await upload.fetch(session, std::move(transfer), small);
}

LivePreviewSource::LivePreviewSource(LiveChats* live, ConversationPtr conversation, engine::Messenger* messenger,
                                     ReaderSetup reader)
    : _live(live), _conversation(std::move(conversation)), _messenger(messenger), _reader(std::move(reader)) {}

QCoro::Task<Upload> LivePreviewSource::revalidate(qint64 messageId, Upload upload, std::shared_ptr<Transfer> transfer) {
  // Not a coroutine, so this throws at the call itself, before any task exists; callers need the
  // call inside their `try`.
  if (!_live) throw FileIssue::missing;
  return pellix::revalidate(_live->session(), messageId, std::move(upload), std::move(transfer));
}

QCoro::Task<FileResult> LivePreviewSource::fetch(Upload upload, std::shared_ptr<Transfer> transfer) {
  if (!_live) throw FileIssue::missing;
  return fetchUpload(_live->session(), std::move(upload), std::move(transfer));
}

QCoro::Task<PageResult> LivePreviewSource::render(QByteArray bytes, int index) {
  return renderPage(_messenger, std::move(bytes), index);
}

QCoro::Task<Office> LivePreviewSource::read(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer) {
  return readOffice(std::move(bytes), kind, std::move(transfer), _reader);
}

// Expired data counts as not linked. Uploads are matched by `uri` alone, and entries without
// content are skipped.
bool LivePreviewSource::linked(qint64 messageId, const Upload& upload) const {
  if (!_live || _live->expired()) return false;
  for (const Entry& e : _live->entriesFor(_conversation)) {
    if (e.id != messageId || !e.content) continue;
    for (const Upload& u : e.content->uploads())
      if (u.uri == upload.uri) return true;
  }
  return false;
}

QMetaObject::Connection LivePreviewSource::watch(QObject* context, std::function<void()> onChange) {
  // The empty connection returned here can still be passed to `disconnect`, which then does
  // nothing.
  if (!_live) return {};
  return QObject::connect(_live.data(), &LiveChats::changed, context, std::move(onChange));
}

}  // namespace pellix::screens
