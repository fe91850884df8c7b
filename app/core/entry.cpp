/*
 * Gives names and asset files for the two attachments, tells own messages from others, and copies
 * entries with changed flags.
 */
#include "core/entry.h"

namespace pellix {

QString attachmentName(Attachment attachment) {
  return attachment == Attachment::pdf ? QStringLiteral("Смета проекта.pdf") : QStringLiteral("План встречи.docx");
}

QString attachmentAsset(Attachment attachment) {
  return attachment == Attachment::pdf ? QStringLiteral("budget.pdf") : QStringLiteral("meeting.docx");
}

std::string toString(Attachment attachment) {
  return attachment == Attachment::pdf ? "Attachment.pdf" : "Attachment.docx";
}

bool Entry::mine() const { return ownFlag ? *ownFlag : author == QStringLiteral("Вы"); }

Entry Entry::withFlags(std::optional<bool> starredFlag, std::optional<bool> unread) const {
  Entry copy = *this;
  // An empty argument keeps the old flag: withFlags(std::nullopt, false) marks the copy read and
  // leaves its star alone.
  if (starredFlag) copy.starred = *starredFlag;
  if (unread) copy.unreadFlag = *unread;
  return copy;
}

}  // namespace pellix
