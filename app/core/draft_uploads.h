// The attachments of one conversation's composer: picked local files that
// are uploaded one after the other before the message that links them is
// sent. Each conversation owns one; the live data closes them all when the
// session ends.
#pragma once

#include "core/transfer.h"
#include "core/upload_transport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pellix {

class ZulipSession;

inline constexpr int kMaxAttachments = 10;

// One attachment. Changed only by its DraftUploads.
struct Outgoing {
  PickedFile file;                     // empty path: it cannot be uploaded
  std::optional<QString> error;        // Russian failure text
  std::optional<QString> link;         // message link after a successful upload
  qint64 sent = 0;                     // bytes sent so far
  std::shared_ptr<Transfer> transfer;  // the running upload

  bool canRetry() const { return !file.path.isEmpty() && error.has_value(); }
};
using OutgoingPtr = std::shared_ptr<Outgoing>;

// The message with its links is longer than the server allows. Not a
// failure kind: the thread view shows its own text for it.
class MessageTooLong : public std::runtime_error {
 public:
  MessageTooLong() : std::runtime_error("message too long") {}
};

// The user picked more files than may still be attached; code "count".
class PickError : public std::runtime_error {
 public:
  explicit PickError(QString code) : std::runtime_error("pick failed"), _code(std::move(code)) {}
  const QString& code() const { return _code; }

 private:
  QString _code;
};

// Describes files picked in the platform's open dialog (the screens open
// it): one attachment per path, in order. Throws PickError "count" for more
// than `max` paths. An unreadable file gets an empty path and an error.
QList<OutgoingPtr> describeOutgoing(const QStringList& paths, int max);

// The message link text for an upload answer: "[name](/user_uploads/...)".
// Throws FileIssue::invalid or FileIssue::external.
QString uploadLink(const QUrl& origin, const nlohmann::json& answer, const QString& name);

// A file name made safe for uploads and links.
QString uploadName(const QString& name);

// The size text shown with an attachment: "1023 Б", "2 КиБ", "1.5 МиБ".
QString fileSize(qint64 bytes);

// The text an attachment shows for the failure of its upload.
QString uploadFailureText(std::exception_ptr failure);

class DraftUploads : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool sending READ sending NOTIFY changed)
  Q_PROPERTY(bool closed READ closed NOTIFY changed)
  Q_PROPERTY(bool cancelled READ cancelled NOTIFY changed)
  Q_PROPERTY(bool hasErrors READ hasErrors NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)

 public:
  // Sends the composed message text; throws to fail the submit.
  using Send = std::function<QCoro::Task<void>(QString text)>;

  explicit DraftUploads(QObject* parent = nullptr);

  const QList<OutgoingPtr>& items() const { return _items; }
  int count() const { return static_cast<int>(_items.size()); }
  bool busy() const { return _busy; }
  bool sending() const { return _sending; }
  bool closed() const { return _closed; }
  bool cancelled() const { return _cancelled; }
  bool hasErrors() const;

  // Adds picked files; `limit` is the server's largest upload in bytes.
  void add(const QList<OutgoingPtr>& files, qint64 limit);
  // Removes one attachment (not while a submit runs).
  void remove(const OutgoingPtr& item);
  // Stops the uploads of a running submit; not once the message is sending.
  void cancel();
  // Closes the list for good; completes when no submit runs any more.
  QCoro::Task<> close();

  // Uploads what has no link yet (only `retry` when given) and then sends
  // the text with one link per line. Gives true when the message was sent.
  // Throws the send's failure, MessageTooLong, or login and stale from an
  // upload; upload failures otherwise stay on their attachments.
  QCoro::Task<bool> submit(ZulipSession& session, QString text, Send send,
                           std::optional<qint64> maxLength = std::nullopt, OutgoingPtr retry = nullptr);

 signals:
  // Any item, field or flag changed (never once closed).
  void changed();
  // A submit ended, whichever way.
  void finished();

 private:
  void notify();
  QCoro::Task<> uploadOne(ZulipSession& session, OutgoingPtr item);
  QCoro::Task<bool> runSubmit(ZulipSession& session, QString text, Send send, std::optional<qint64> maxLength,
                              OutgoingPtr retry);

  QList<OutgoingPtr> _items;
  bool _busy = false;
  bool _sending = false;
  bool _closed = false;
  bool _cancelled = false;
};

}  // namespace pellix
