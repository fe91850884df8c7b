// One message of a conversation, and the two demonstration attachments.
// Entries never change: a changed flag makes a new entry.
#pragma once

#include "core/message_content.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

namespace pellix {

// The attachments a demonstration message can carry.
enum class Attachment { pdf, docx };

// "Смета проекта.pdf", "План встречи.docx".
QString attachmentName(Attachment attachment);
// The application asset with its bytes: "budget.pdf", "meeting.docx".
QString attachmentAsset(Attachment attachment);
// "Attachment.pdf": for logs and test output.
std::string toString(Attachment attachment);

struct Entry {
  qint64 id = 0;                          // message id (demo: local ids)
  QString author;                         // sender's full name, "Вы" for own messages
  QString text;                           // plain text
  QString time;                           // time label, already formatted
  std::optional<Attachment> attachment;   // demo only
  std::optional<bool> ownFlag;            // none when not recorded (demo)
  std::optional<qint64> senderId;         // none for echoes and demo entries
  std::optional<MessageContent> content;  // none for echoes and demo entries
  bool unreadFlag = false;                // the server's unread state
  bool starred = false;
  QList<Reaction> reactions;

  // Own message: the recorded flag, else whether the author is "Вы".
  bool mine() const;
  // Unread and not own.
  bool unread() const { return unreadFlag && !mine(); }

  // A copy with the given flags in place of the old ones.
  Entry withFlags(std::optional<bool> starred, std::optional<bool> unread) const;
};

}  // namespace pellix
