// Operations on single messages of a live session: reactions, starring,
// marking unread from a message on, deleting, editing, moving, quoting,
// reminders, read receipts and the raw text. A companion of LiveChats: it
// uses the hub's session, its failure and activity checks, and its reload.
//
// The changing actions (react, star, unreadFrom, deleteMessage, edit, move)
// run one at a time per message id; a second one on the same message while
// the first runs is refused with `rejected` before anything is sent. Each
// ends with an awaited reload of the main window, which the hub's single
// flight merges when several run side by side.
#pragma once

#include "core/conversation.h"
#include "core/destination.h"
#include "core/entry.h"
#include "core/message_content.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace pellix {

class Favorites;
class LiveChats;

class MessageActions {
 public:
  // The hub must outlive the calls' first step; a hub that goes away while
  // an action waits ends it with `stale`. `favorites` (may be null) is
  // reloaded after starring.
  explicit MessageActions(LiveChats& hub, Favorites* favorites = nullptr);
  ~MessageActions();

  MessageActions(const MessageActions&) = delete;
  MessageActions& operator=(const MessageActions&) = delete;

  // Adds the user's reaction, or removes it when the user already gave it.
  // `group` is the tapped reaction group, if the tap was on one.
  QCoro::Task<> react(Entry entry, QString glyph, std::optional<Reaction> group = std::nullopt);
  // Stars or unstars the message, then reloads the favorites.
  QCoro::Task<> star(Entry entry);
  // Marks the message and everything after it in the conversation unread.
  QCoro::Task<> unreadFrom(ConversationPtr conversation, qint64 messageId);
  // Deletes an own message.
  QCoro::Task<> deleteMessage(Entry entry);
  // Replaces an own message's text; `previous` is the raw text the edit
  // started from, so the server can refuse when it changed meanwhile.
  QCoro::Task<> edit(Entry entry, QString previous, QString text);
  // Moves one message to a channel topic.
  QCoro::Task<> move(Entry entry, Destination destination);

  // The message's raw (markdown) text.
  QCoro::Task<QString> markdown(qint64 messageId);
  // A quote (or forward) of the message for a composer.
  QCoro::Task<QString> quote(Entry entry, bool forward = false);
  // The message's address on the realm.
  QString messageUrl(qint64 messageId) const;
  // Asks the server to remind the user of the message at `time`.
  QCoro::Task<> remind(qint64 messageId, QDateTime time);
  // The names of those who read the message, sorted; "Вы" for the user.
  QCoro::Task<QStringList> readers(qint64 messageId);

  // Messages with a changing action in flight.
  const QSet<qint64>& changing() const;

  // Shared with running actions, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> _s;
};

// The fence of a quote: "```", one backtick longer than the longest run of
// three or more backticks in `raw`.
QString quoteFence(const QString& raw);

}  // namespace pellix
