/*
 * Adds conversations and own entries to a book held in memory; both ways of making an entry take
 * the next value of the one `nextId` counter, so new ids keep rising across all chats.
 */
#include "core/chat_book.h"

#include <QTime>

namespace pellix {

ConversationPtr ChatBook::add(const QString& title, const std::optional<QString>& channel, int tone, int unread,
                              const QString& author, const QString& text, const QString& time,
                              std::optional<Attachment> attachment) {
  Entry entry;
  entry.id = nextId++;
  entry.author = author;
  entry.text = text;
  entry.time = time;
  entry.attachment = attachment;
  auto conversation = std::make_shared<Conversation>(title, channel, tone, unread, QList<Entry>{entry});
  chats.append(conversation);
  return conversation;
}

void ChatBook::send(const ConversationPtr& conversation, const QString& text) {
  const qsizetype at = chats.indexOf(conversation);
  if (at < 0) return;
  const QString trimmed = text.trimmed();
  // Blank text alone is ignored and the draft stays; with a pending attachment it is sent as an
  // entry with empty text.
  if (trimmed.isEmpty() && !conversation->attachment) return;

  Entry entry;
  entry.id = nextId++;
  entry.author = QStringLiteral("Вы");
  entry.text = trimmed;
  entry.time = QTime::currentTime().toString(QStringLiteral("HH:mm"));
  entry.attachment = conversation->attachment;
  conversation->entries.append(entry);
  conversation->draft.clear();
  conversation->attachment.reset();
  // `at` is still valid here, as nothing above reorders `chats`.
  chats.move(at, 0);
}

}  // namespace pellix
