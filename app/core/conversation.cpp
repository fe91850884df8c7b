/*
 * Builds a conversation, supplies the entry that stands for it in a list, and tests it against the
 * list's filter and search text.
 */
#include "core/conversation.h"

namespace pellix {

Conversation::Conversation(QString title, std::optional<QString> channel, int tone, int unread, QList<Entry> entries,
                           std::optional<Destination> destination)
    : destination(std::move(destination)),
      title(std::move(title)),
      channel(std::move(channel)),
      tone(tone),
      entries(std::move(entries)),
      unread(unread),
      _uploads(std::make_unique<DraftUploads>()) {}

Entry Conversation::last() const {
  if (!entries.isEmpty()) return entries.last();
  Entry placeholder;
  placeholder.text = QStringLiteral("Начните переписку");
  return placeholder;
}

bool Conversation::matches(const QString& query, int filter) const {
  // The filter decides first, so a search never brings back a conversation the chip excludes; an
  // unknown filter number lets everything through.
  switch (filter) {
    case 1:
      if (unread <= 0) return false;
      break;
    case 2:
      if (channel) return false;
      break;
    case 3:
      if (!channel) return false;
      break;
    default:
      break;
  }
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return true;
  const Entry latest = last();
  // Only the latest entry is searched, not the history. The fields are joined by spaces, so a
  // query may run from the end of the title into the channel name. An empty conversation is found
  // by its placeholder text.
  const QString haystack = (title + u' ' + channel.value_or(QString()) + u' ' + latest.author + u' ' + latest.text +
                            u' ' + (latest.attachment ? attachmentName(*latest.attachment) : QString()))
                               .toLower();
  return haystack.contains(needle);
}

}  // namespace pellix
