// One conversation of a book: its address, its entries and the composer's
// draft and attachments. Changed in place; one object per destination key
// and history, so its draft survives rebuilds of the window.
#pragma once

#include "core/destination.h"
#include "core/draft_uploads.h"
#include "core/entry.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pellix {

class Conversation {
 public:
  Conversation(QString title, std::optional<QString> channel, int tone, int unread, QList<Entry> entries,
               std::optional<Destination> destination = std::nullopt);
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  std::optional<Destination> destination;  // none for demo conversations
  QString title;                           // topic, or the other participants' names
  std::optional<QString> channel;          // none for a direct conversation
  int tone = 0;                            // avatar colour, 0..5
  QList<Entry> entries;                    // ascending by id
  int unread = 0;                          // unread entries (demo: a fixed number)
  QString draft;                           // the composer's text
  std::optional<Attachment> attachment;    // demo: what the next message carries

  // The composer's attachments.
  DraftUploads& uploads() const { return *_uploads; }

  // The last entry, or a placeholder with id 0 and "Начните переписку".
  Entry last() const;
  qint64 lastId() const { return entries.isEmpty() ? 0 : entries.last().id; }

  // The conversation list's search and filter chips: filter 0 all, 1 with
  // unread entries, 2 direct, 3 channel topics.
  bool matches(const QString& query, int filter) const;

 private:
  std::unique_ptr<DraftUploads> _uploads;
};

using ConversationPtr = std::shared_ptr<Conversation>;

}  // namespace pellix
