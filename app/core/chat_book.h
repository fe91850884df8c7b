// The conversations a screen lists, newest first, and the next local entry
// id. The same class holds the live window and the demonstration chats.
#pragma once

#include "core/conversation.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix {

class ChatBook {
 public:
  // A plain, empty book.
  ChatBook() = default;
  // The demonstration book: the second organisation's, or the first's
  // (core/demo_book.cpp).
  explicit ChatBook(bool secondOrganisation);

  QList<ConversationPtr> chats;
  qint64 nextId = 10001;

  // Appends a conversation with one entry whose id is `nextId`.
  ConversationPtr add(const QString& title, const std::optional<QString>& channel, int tone, int unread,
                      const QString& author, const QString& text, const QString& time,
                      std::optional<Attachment> attachment = std::nullopt);

  // The demo mode's send: appends an own entry (with the pending attachment)
  // and moves the conversation to the front. Nothing is notified.
  void send(const ConversationPtr& conversation, const QString& text);
};

}  // namespace pellix
