// One window of server messages turned into the chat model: conversations
// by destination with their entries, unread counts and titles, in a book
// ordered by recency; plus local echoes of messages just sent and a cache of
// parsed message content.
#pragma once

#include "core/chat_book.h"
#include "core/message_content.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace pellix {

// "14:05" for a time on today's local date, else "21.12".
QString localTime(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());

class ServerHistory {
 public:
  // An empty window for the signed-in user; `realm` is the base for links
  // and uploads (none disables upload detection).
  ServerHistory(qint64 ownUserId, std::optional<QUrl> realm);

  ServerHistory(const ServerHistory&) = delete;
  ServerHistory& operator=(const ServerHistory&) = delete;

  // Rebuilds the window from a list of Zulip message objects; with
  // `prepend`, adds an older page to what is there. Echoes the fetch would
  // have returned (ids up to `sentBeforeRead`) are dropped. Throws
  // Fault::malformed for a message of the wrong shape, and then changes
  // nothing at all.
  void replace(const nlohmann::json& messages, bool prepend = false,
               std::optional<qint64> sentBeforeRead = std::nullopt);

  // The conversation of a destination, created on demand; its title and
  // channel name are set to the given ones.
  ConversationPtr chat(const Destination& destination, const QString& title, const std::optional<QString>& channel);

  // Adds the local echo of a message just sent.
  void confirmed(const ConversationPtr& conversation, qint64 id, const QString& text);

  // Applies a read-flag change (`added`: the messages became read).
  void applyRead(const QSet<qint64>& ids, bool added);

  // The highest echo id, or none.
  std::optional<qint64> confirmedThrough() const;

  const std::optional<QUrl>& realm() const { return _realm; }
  qint64 ownUserId() const { return _ownUserId; }
  const ChatBook& book() const { return _book; }
  ChatBook& book() { return _book; }
  std::optional<qint64> oldestId() const { return _oldestId; }
  qint64 depth() const { return _depth; }
  const QHash<QString, ConversationPtr>& conversations() const { return _conversations; }
  const std::map<qint64, Entry>& echoes() const { return _echoes; }
  qsizetype cachedContents() const { return _htmlCache.size(); }

 private:
  struct Rebuild;

  struct Cached {
    MessageContent content;
    QByteArray source;  // the HTML it was parsed from
  };

  static ConversationPtr newConversation(const Destination& destination, const QString& title,
                                         const std::optional<QString>& channel);

  qint64 _ownUserId;
  std::optional<QUrl> _realm;
  ChatBook _book;
  std::optional<qint64> _oldestId;
  qint64 _depth = 0;
  QHash<QString, ConversationPtr> _conversations;
  std::map<qint64, Entry> _echoes;
  std::map<qint64, ConversationPtr> _echoChats;
  QHash<qint64, Cached> _htmlCache;
};

}  // namespace pellix
