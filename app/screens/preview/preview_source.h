// Where the preview page gets its file and its content: the session's
// revalidate and fetch, the host's PDF renderer, the reader worker and the
// live data. The page only talks to this; tests give it their own.
#pragma once

#include "core/conversation.h"
#include "core/transfer.h"
#include "core/upload.h"
#include "documents/office.h"
#include "documents/read_office.h"
#include "render_page.h"

#include <QMetaObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace pellix {
class LiveChats;
class ZulipSession;
namespace engine {
class Messenger;
}
}  // namespace pellix

namespace pellix::screens {

class Navigator;

// What every preview needs from the app: the navigator it opens on, the
// host's messenger (null: no host channels), the reader worker's setup.
struct PreviewContext {
  Navigator* navigator = nullptr;
  engine::Messenger* messenger = nullptr;
  ReaderSetup reader;
};

// Upload::fetch on a copy of the upload that lives as long as the download.
QCoro::Task<FileResult> fetchUpload(ZulipSession& session, Upload upload, std::shared_ptr<Transfer> transfer,
                                    bool small = false);

class PreviewSource {
 public:
  virtual ~PreviewSource() = default;
  virtual QCoro::Task<Upload> revalidate(qint64 messageId, Upload upload, std::shared_ptr<Transfer> transfer) = 0;
  virtual QCoro::Task<FileResult> fetch(Upload upload, std::shared_ptr<Transfer> transfer) = 0;
  virtual QCoro::Task<PageResult> render(QByteArray bytes, int index) = 0;
  virtual QCoro::Task<Office> read(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer) = 0;
  // Whether the live data is current and the message still links `upload`.
  virtual bool linked(qint64 messageId, const Upload& upload) const = 0;
  // Calls `onChange` (on `context`) whenever the live data changes.
  virtual QMetaObject::Connection watch(QObject* context, std::function<void()> onChange) = 0;
};

// The real thing: the session of `live`, the host's channel, the worker.
class LivePreviewSource : public PreviewSource {
 public:
  LivePreviewSource(LiveChats* live, ConversationPtr conversation, engine::Messenger* messenger, ReaderSetup reader);
  QCoro::Task<Upload> revalidate(qint64 messageId, Upload upload, std::shared_ptr<Transfer> transfer) override;
  QCoro::Task<FileResult> fetch(Upload upload, std::shared_ptr<Transfer> transfer) override;
  QCoro::Task<PageResult> render(QByteArray bytes, int index) override;
  QCoro::Task<Office> read(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer) override;
  bool linked(qint64 messageId, const Upload& upload) const override;
  QMetaObject::Connection watch(QObject* context, std::function<void()> onChange) override;

 private:
  QPointer<LiveChats> _live;
  ConversationPtr _conversation;
  engine::Messenger* _messenger;
  ReaderSetup _reader;
};

}  // namespace pellix::screens
