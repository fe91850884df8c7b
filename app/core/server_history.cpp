#include "core/server_history.h"

#include "core/fault.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace pellix {
namespace {

using json = nlohmann::json;

const json& field(const json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) throw Fault::malformed;
  return *it;
}

qint64 integerField(const json& message, const char* name) {
  const json& value = field(message, name);
  if (!value.is_number_integer()) throw Fault::malformed;
  return value.get<qint64>();
}

const std::string& textField(const json& message, const char* name) {
  const json& value = field(message, name);
  if (!value.is_string()) throw Fault::malformed;
  return value.get_ref<const std::string&>();
}

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Seconds since the epoch within the years 1 to 9999.
qint64 timestampField(const json& message) {
  const json& value = field(message, "timestamp");
  double seconds = 0;
  if (value.is_number_integer()) {
    seconds = static_cast<double>(value.get<qint64>());
  } else if (value.is_number_float()) {
    seconds = std::floor(value.get<double>());
  } else {
    throw Fault::malformed;
  }
  if (!(seconds >= -62135596800.0 && seconds <= 253402300799.0)) throw Fault::malformed;
  return static_cast<qint64>(seconds);
}

bool sortByLastId(const ConversationPtr& a, const ConversationPtr& b) { return a->lastId() > b->lastId(); }

// "Today" in local time, worked out once per rebuild: formatting ten
// thousand time labels must not convert "now" ten thousand times.
class TimeLabels {
 public:
  explicit TimeLabels(const QDateTime& now) : _today(now.date()) {}

  QString label(qint64 seconds) const {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
    const QDate date = time.date();
    if (date == _today) {
      const QTime t = time.time();
      return twoDigits(t.hour()) + u':' + twoDigits(t.minute());
    }
    return twoDigits(date.day()) + u'.' + twoDigits(date.month());
  }

  static QString twoDigits(int value) {
    const QChar digits[2] = {QChar(u'0' + value / 10), QChar(u'0' + value % 10)};
    return QString(digits, 2);
  }

 private:
  QDate _today;
};

}  // namespace

QString localTime(const QDateTime& time, const QDateTime& now) {
  const QDateTime local = time.toLocalTime();
  if (local.date() == now.toLocalTime().date()) {
    return TimeLabels::twoDigits(local.time().hour()) + u':' + TimeLabels::twoDigits(local.time().minute());
  }
  return TimeLabels::twoDigits(local.date().day()) + u'.' + TimeLabels::twoDigits(local.date().month());
}

ServerHistory::ServerHistory(qint64 ownUserId, std::optional<QUrl> realm)
    : _ownUserId(ownUserId), _realm(std::move(realm)) {}

ConversationPtr ServerHistory::newConversation(const Destination& destination, const QString& title,
                                               const std::optional<QString>& channel) {
  qint64 seed = destination.streamId().value_or(destination.recipients().value(0));
  const int tone = static_cast<int>(((seed % 6) + 6) % 6);
  return std::make_shared<Conversation>(title, channel, tone, 0, QList<Entry>{}, destination);
}

ConversationPtr ServerHistory::chat(const Destination& destination, const QString& title,
                                    const std::optional<QString>& channel) {
  ConversationPtr& slot = _conversations[destination.key()];
  if (!slot) slot = newConversation(destination, title, channel);
  slot->title = title;
  slot->channel = channel;
  return slot;
}

void ServerHistory::replace(const json& messages, bool prepend, std::optional<qint64> sentBeforeRead) {
  if (!messages.is_array()) throw Fault::malformed;

  // Everything is read into these first; the history itself changes only
  // once every message has been read, so a malformed one changes nothing.
  struct Group {
    ConversationPtr conversation;
    QList<Entry> entries;
  };
  std::vector<Group> groups;
  QHash<const Conversation*, size_t> groupOf;
  QSet<qint64> seen;
  QHash<QString, ConversationPtr> created;  // conversations new to this history
  struct Naming {
    QString title;
    std::optional<QString> channel;
  };
  QHash<const Conversation*, Naming> renamed;  // titles of known conversations
  QHash<qint64, Cached> cache;

  auto groupFor = [&](const ConversationPtr& conversation) -> QList<Entry>& {
    const auto found = groupOf.constFind(conversation.get());
    if (found != groupOf.constEnd()) return groups[*found].entries;
    groupOf.insert(conversation.get(), groups.size());
    groups.push_back(Group{conversation, {}});
    return groups.back().entries;
  };

  if (prepend) {
    for (const ConversationPtr& c : _book.chats) {
      QList<Entry>& group = groupFor(c);
      group = c->entries;
      for (const Entry& e : c->entries) seen.insert(e.id);
    }
  }

  // 2. The message objects by id.
  std::vector<std::pair<qint64, const json*>> ordered;
  ordered.reserve(messages.size());
  for (const json& m : messages) {
    if (m.is_object()) ordered.emplace_back(integerField(m, "id"), &m);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const TimeLabels times(QDateTime::currentDateTime());
  const QString you = QStringLiteral("Вы");
  const QString untitled = QStringLiteral("Без темы");
  const QString ownNotes = QStringLiteral("Заметки себе");

  for (const auto& [id, pointer] : ordered) {
    const json& m = *pointer;
    if (seen.contains(id)) continue;
    seen.insert(id);

    // The destination, title and channel name.
    const std::string& type = textField(m, "type");
    std::optional<Destination> destination;
    QString title;
    std::optional<QString> channel;
    if (type == "stream") {
      const QString topic = qtext(textField(m, "subject"));
      destination.emplace(topic, integerField(m, "stream_id"));
      title = topic.isEmpty() ? untitled : topic;
      channel = qtext(textField(m, "display_recipient"));
    } else if (type == "private") {
      const json& recipients = field(m, "display_recipient");
      if (!recipients.is_array()) throw Fault::malformed;
      std::vector<std::pair<qint64, const json*>> others;
      for (const json& r : recipients) {
        if (!r.is_object()) continue;
        const qint64 rid = integerField(r, "id");
        if (rid != _ownUserId) others.emplace_back(rid, &r);
      }
      std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      QList<qint64> ids;
      QStringList names;
      for (const auto& [rid, r] : others) {
        ids.append(rid);
        names.append(qtext(textField(*r, "full_name")));
      }
      if (ids.isEmpty()) ids.append(_ownUserId);
      destination.emplace(Destination::direct(ids));
      title = others.empty() ? ownNotes : names.join(QStringLiteral(", "));
    } else {
      continue;
    }

    // The conversation, as `chat` would give it, without touching the history.
    const QString& key = destination->key();
    ConversationPtr conversation = _conversations.value(key);
    if (conversation) {
      if (!(prepend && !conversation->entries.isEmpty())) renamed.insert(conversation.get(), Naming{title, channel});
    } else {
      conversation = created.value(key);
      if (!conversation) {
        conversation = newConversation(*destination, title, channel);
        created.insert(key, conversation);
      }
      conversation->title = title;
      conversation->channel = channel;
    }

    // The entry.
    const qint64 sender = integerField(m, "sender_id");
    const bool own = sender == _ownUserId;
    Entry entry;
    entry.id = id;
    entry.author = own ? you : qtext(textField(m, "sender_full_name"));
    entry.time = times.label(timestampField(m));
    entry.ownFlag = own;
    entry.senderId = sender;

    const std::string& source = textField(m, "content");
    const auto contentType = m.find("content_type");
    if (contentType != m.end() && contentType->is_string() && *contentType == "text/html") {
      const auto hit = _htmlCache.constFind(id);
      const bool same = hit != _htmlCache.constEnd() && static_cast<size_t>(hit->source.size()) == source.size() &&
                        std::equal(source.begin(), source.end(), hit->source.constData());
      const auto kept = same ? cache.insert(id, *hit)
                             : cache.insert(id, Cached{MessageContent::html(source, _realm),
                                                       QByteArray(source.data(), static_cast<qsizetype>(source.size()))});
      entry.content = kept->content;
      entry.text = entry.content->text();
    } else {
      entry.text = qtext(source);
    }

    const json& flags = field(m, "flags");
    if (!flags.is_array()) throw Fault::malformed;
    bool read = false;
    for (const json& flag : flags) {
      if (!flag.is_string()) continue;
      if (flag == "read") read = true;
      if (flag == "starred") entry.starred = true;
    }
    entry.unreadFlag = !read;
    if (const auto reactions = m.find("reactions"); reactions != m.end()) entry.reactions = Reaction::parse(*reactions);

    groupFor(conversation).append(std::move(entry));
  }

  // Every message has been read: commit.
  for (auto it = created.cbegin(); it != created.cend(); ++it) _conversations.insert(it.key(), it.value());
  for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
    Conversation* c = const_cast<Conversation*>(it.key());
    c->title = it->title;
    c->channel = it->channel;
  }

  // 4. and 5. The anchor of the next older page and the depth.
  qint64 objects = static_cast<qint64>(ordered.size());
  if (!(prepend && ordered.empty())) {
    _oldestId = ordered.empty() ? std::nullopt : std::optional<qint64>(ordered.front().first);
  }
  _depth = prepend ? _depth + objects : objects;

  // 6. The cache keeps exactly the messages of the window.
  for (auto it = _htmlCache.cbegin(); it != _htmlCache.cend(); ++it) {
    if (seen.contains(it.key()) && !cache.contains(it.key())) cache.insert(it.key(), it.value());
  }
  _htmlCache.swap(cache);

  // 7. Echoes that the window already holds, or that the fetch would have
  // returned, go; the others stay in their conversations.
  if (!prepend) {
    for (auto it = _echoes.begin(); it != _echoes.end();) {
      const qint64 id = it->first;
      if (seen.contains(id) || (sentBeforeRead && *sentBeforeRead >= id)) {
        _echoChats.erase(id);
        it = _echoes.erase(it);
        continue;
      }
      if (const auto chat = _echoChats.find(id); chat != _echoChats.end()) groupFor(chat->second).append(it->second);
      ++it;
    }
  }

  // 8. and 9. Entries, unread counts and the book's order.
  QList<ConversationPtr> listed;
  for (const ConversationPtr& c : std::as_const(_conversations)) {
    const auto found = groupOf.constFind(c.get());
    if (found == groupOf.constEnd()) {
      c->entries.clear();
      c->unread = 0;
      continue;
    }
    QList<Entry>& entries = groups[*found].entries;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    c->unread = static_cast<int>(std::count_if(entries.cbegin(), entries.cend(), [](const Entry& e) { return e.unread(); }));
    c->entries = std::move(entries);
    listed.append(c);
  }
  std::stable_sort(listed.begin(), listed.end(), sortByLastId);
  _book.chats = std::move(listed);
}

void ServerHistory::confirmed(const ConversationPtr& conversation, qint64 id, const QString& text) {
  const bool present = std::any_of(conversation->entries.cbegin(), conversation->entries.cend(),
                                   [id](const Entry& e) { return e.id == id; });
  if (!present) {
    Entry echo;
    echo.id = id;
    echo.author = QStringLiteral("Вы");
    echo.text = text;
    echo.time = localTime(QDateTime::currentDateTime());
    echo.ownFlag = true;
    _echoes[id] = echo;
    _echoChats[id] = conversation;
    conversation->entries.append(echo);
    std::stable_sort(conversation->entries.begin(), conversation->entries.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
  }
  if (!_book.chats.contains(conversation)) _book.chats.append(conversation);
  std::stable_sort(_book.chats.begin(), _book.chats.end(), sortByLastId);
}

void ServerHistory::applyRead(const QSet<qint64>& ids, bool added) {
  for (const ConversationPtr& c : std::as_const(_book.chats)) {
    for (Entry& e : c->entries) {
      if (e.unreadFlag != added || !ids.contains(e.id)) continue;
      e = e.withFlags(std::nullopt, !added);
      if (!e.mine()) c->unread += added ? -1 : 1;
    }
  }
}

std::optional<qint64> ServerHistory::confirmedThrough() const {
  if (_echoes.empty()) return std::nullopt;
  return _echoes.rbegin()->first;
}

}  // namespace pellix
