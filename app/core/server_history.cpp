#include "core/server_history.h"

#include "core/fault.h"
#include "core/json_fields.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace pellix {
namespace {

using json = nlohmann::json;

// On a value that is not an object, find returns the end iterator, so that case ends as malformed
// too.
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

// The reference points into the JSON value, so it can be used only while the message list is
// alive.
const std::string& textField(const json& message, const char* name) {
  const json& value = field(message, name);
  if (!value.is_string()) throw Fault::malformed;
  return value.get_ref<const std::string&>();
}

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Seconds since the epoch within the years 1 to 9999.
qint64 timestamp(const json* member) {
  if (!member) throw Fault::malformed;
  const json& value = *member;
  double seconds = 0;
  if (value.is_number_integer()) {
    seconds = static_cast<double>(value.get<qint64>());
  } else if (value.is_number_float()) {
    // Fractions round down before 1970 too: -0.5 becomes -1, where truncation would give 0.
    seconds = std::floor(value.get<double>());
  } else {
    throw Fault::malformed;
  }
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well. It has to precede the cast, since converting an out-of-range double to an integer is
  // undefined.
  if (!(seconds >= -62135596800.0 && seconds <= 253402300799.0)) throw Fault::malformed;
  return static_cast<qint64>(seconds);
}

// The members of one message object that the history reads; a member that
// is absent stays null.
struct MessageFields {
  const json* id = nullptr;
  const json* type = nullptr;
  const json* subject = nullptr;
  const json* streamId = nullptr;
  const json* recipient = nullptr;
  const json* senderId = nullptr;
  const json* senderName = nullptr;
  const json* timestamp = nullptr;
  const json* content = nullptr;
  const json* contentType = nullptr;
  const json* flags = nullptr;
  const json* reactions = nullptr;

  // `message` is an object. The names go to the search with their length,
  // so it does not count their letters again at every key it passes.
  static MessageFields of(const json& message) {
    const json::object_t& members = message.get_ref<const json::object_t&>();
    auto member = [&members](std::string_view name) -> const json* {
      const auto it = members.find(name);
      return it == members.end() ? nullptr : &it->second;
    };
    MessageFields f;
    f.id = member("id");
    f.type = member("type");
    f.subject = member("subject");
    f.streamId = member("stream_id");
    f.recipient = member("display_recipient");
    f.senderId = member("sender_id");
    f.senderName = member("sender_full_name");
    f.timestamp = member("timestamp");
    f.content = member("content");
    f.contentType = member("content_type");
    f.flags = member("flags");
    f.reactions = member("reactions");
    return f;
  }
};

qint64 integer(const json* value) {
  if (!value || !value->is_number_integer()) throw Fault::malformed;
  return value->get<qint64>();
}

const std::string& text(const json* value) {
  if (!value || !value->is_string()) throw Fault::malformed;
  return value->get_ref<const std::string&>();
}

// Descending, so the conversation with the highest last id leads. Equal ids keep their order
// because the callers use stable_sort.
bool sortByLastId(const ConversationPtr& a, const ConversationPtr& b) { return a->lastId() > b->lastId(); }

// Time labels of one rebuild. Converting each of ten thousand timestamps to
// local time through the time zone database is slow (the C library looks at
// the zone file every time), so the offset is looked up once per UTC day and
// reused when it is the same at both ends of that day.
class TimeLabels {
 public:
  // The date is fixed once, so the labels of one rebuild agree even if midnight passes during it.
  explicit TimeLabels(const QDateTime& now) : _today(now.date()) {}

  // One shared text per minute: labels repeat across a window.
  QString label(qint64 seconds) {
    const qint64 minute = floorDiv(seconds, 60);
    if (minute == _lastMinute) return _lastLabel;
    _lastMinute = minute;
    _lastLabel = compute(seconds);
    return _lastLabel;
  }

  QString compute(qint64 seconds) {
    const qint64 day = floorDiv(seconds, 86400);
    auto found = _offsets.constFind(day);
    if (found == _offsets.constEnd()) {
      const int start = QDateTime::fromSecsSinceEpoch(day * 86400).offsetFromUtc();
      const int end = QDateTime::fromSecsSinceEpoch(day * 86400 + 86399).offsetFromUtc();
      found = _offsets.insert(day, start == end ? start : kChanging);
    }
    QDate date;
    QTime time;
    if (*found == kChanging) {  // a day with a change of offset
      const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
      date = local.date();
      time = local.time();
    } else {
      const qint64 local = seconds + *found;
      const qint64 localDay = floorDiv(local, 86400);
      const qint64 second = local - localDay * 86400;
      date = QDate::fromJulianDay(localDay + kUnixEpochJulianDay);
      time = QTime(static_cast<int>(second / 3600), static_cast<int>(second % 3600 / 60));
    }
    if (date == _today) return twoDigits(time.hour()) + u':' + twoDigits(time.minute());
    // Labels of other days name only the day: one shared text per day.
    if (date != _lastDate) {
      _lastDate = date;
      _lastDateLabel = twoDigits(date.day()) + u'.' + twoDigits(date.month());
    }
    return _lastDateLabel;
  }

  // Pads 7 to 07. The value must be within 0 to 99; 100 would already give a first character that
  // is not a digit.
  static QString twoDigits(int value) {
    const QChar digits[2] = {QChar(u'0' + value / 10), QChar(u'0' + value % 10)};
    return QString(digits, 2);
  }

 private:
  static constexpr int kChanging = std::numeric_limits<int>::min();
  static constexpr qint64 kUnixEpochJulianDay = 2440588;

  // Rounds towards negative infinity: -1 / 60 is 0 with a remainder and differing signs, so the
  // result is -1. Plain division would put the seconds -59 to 59 into one minute.
  static qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

  QDate _today;
  QHash<qint64, int> _offsets;
  qint64 _lastMinute = std::numeric_limits<qint64>::min();
  QString _lastLabel;
  QDate _lastDate;
  QString _lastDateLabel;
};

}  // namespace

// Uses the same two formats as TimeLabels::compute, so the label of an echo matches that of
// fetched messages. Both times are made local before their dates are compared, as they may be
// given in different zones.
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
  // The tone follows from the stream id or the first recipient, so a conversation created again
  // gets the same one. Without recipients the seed is 0.
  qint64 seed = destination.streamId().value_or(destination.recipients().value(0));
  // Adding 6 keeps negative seeds within 0 to 5: -1 % 6 is -1, which becomes 5. A seed of 14 gives
  // 2.
  const int tone = static_cast<int>(((seed % 6) + 6) % 6);
  return std::make_shared<Conversation>(title, channel, tone, 0, QList<Entry>{}, destination);
}

ConversationPtr ServerHistory::chat(const Destination& destination, const QString& title,
                                    const std::optional<QString>& channel) {
  // A reference to the map's slot, so the assignment below also stores the new conversation. It
  // does not enter the book here; that happens when it gets a message.
  ConversationPtr& slot = _conversations[destination.key()];
  if (!slot) slot = newConversation(destination, title, channel);
  slot->title = title;
  slot->channel = channel;
  return slot;
}

// One rebuild of the window. Every message is read into it first; the
// history itself changes only once all of them have been read, so a
// malformed one changes nothing.
struct ServerHistory::Rebuild {
  struct Group {
    ConversationPtr conversation;
    QList<Entry> entries;
  };
  struct Naming {
    QString title;
    std::optional<QString> channel;
  };
  // A channel topic or a direct conversation met in this rebuild.
  struct Resolved {
    ConversationPtr conversation;
    QString title;
    bool created = false;  // new to this history
    QList<Entry>* group = nullptr;
    std::vector<const QString*> names;  // of a direct conversation's others, interned
  };

  Rebuild(ServerHistory& history, bool prepend, size_t messages)
      : h(history), prepend(prepend), times(QDateTime::currentDateTime()) {
    seen.reserve(static_cast<qsizetype>(messages) + (prepend ? 4096 : 0));
  }

  // With `prepend`, the entries there now stay and the older page joins them.
  void keepShownEntries() {
    for (const ConversationPtr& c : h._book.chats) {
      QList<Entry>& group = groupFor(c);
      group = c->entries;
      for (const Entry& e : c->entries) seen.insert(e.id);
    }
  }

  // What a list of messages held: the lowest id and the number of objects.
  struct Page {
    std::optional<qint64> oldest;
    qint64 objects = 0;
  };

  // Reads the message objects of a list in the order they come, each whole
  // while its members are in the CPU cache; a server's window comes sorted
  // by id. None, with this rebuild spoilt, when an id is lower than the one
  // before it.
  std::optional<Page> readAsListed(const json& messages) {
    Page page;
    for (const json& m : messages) {
      if (!m.is_object()) continue;
      const MessageFields f = MessageFields::of(m);
      const qint64 id = integer(f.id);
      if (page.objects > 0 && id < last) return std::nullopt;
      if (page.objects == 0) page.oldest = id;
      last = id;
      ++page.objects;
      read(id, f);
    }
    return page;
  }

  // Reads the message objects of a list in order of id, whatever the order
  // of the list.
  Page readSorted(const json& messages) {
    std::vector<std::pair<qint64, const json*>> ordered;
    ordered.reserve(messages.size());
    for (const json& m : messages) {
      if (m.is_object()) ordered.emplace_back(integer(member(m, "id")), &m);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, message] : ordered) read(id, MessageFields::of(*message));
    if (ordered.empty()) return {};
    return {ordered.front().first, static_cast<qint64>(ordered.size())};
  }

  // Adds one message to its conversation's group; a message seen before, or
  // of another type than channel or direct, is passed over.
  void read(qint64 id, const MessageFields& f) {
    if (seen.contains(id)) return;
    seen.insert(id);
    const std::string& type = text(f.type);
    std::optional<QString> channel;
    Resolved* resolved = nullptr;
    if (type == "stream") {
      resolved = &topicOf(f, channel);
    } else if (type == "private") {
      resolved = &directOf(f);
    } else {
      return;
    }
    noteTitle(*resolved, channel);
    Entry entry = entryOf(id, f);
    if (!resolved->group) resolved->group = &groupFor(resolved->conversation);
    resolved->group->append(std::move(entry));
  }

  // Known conversations take their new titles; new ones join the history.
  void commitConversations() {
    for (auto it = created.cbegin(); it != created.cend(); ++it) h._conversations.insert(it.key(), it.value());
    for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
      Conversation* c = const_cast<Conversation*>(it.key());
      c->title = it->title;
      c->channel = it->channel;
    }
  }

  // The anchor of the next older page and the depth of the window.
  void notePage(const Page& page) {
    if (!(prepend && !page.oldest)) h._oldestId = page.oldest;
    h._depth = prepend ? h._depth + page.objects : page.objects;
  }

  // The cache keeps exactly the messages of the window.
  void keepCacheOfWindow() {
    // When every record was reused, all of them are in the window.
    if (reused != h._htmlCache.size())
      h._htmlCache.removeIf([this](const auto& item) { return !seen.contains(item.key()); });
    for (auto it = cache.cbegin(); it != cache.cend(); ++it) h._htmlCache.insert(it.key(), it.value());
  }

  // Echoes that the window already holds, or that the fetch would have
  // returned, go; the others stay in their conversations.
  void placeEchoes(std::optional<qint64> sentBeforeRead) {
    for (auto it = h._echoes.begin(); it != h._echoes.end();) {
      const qint64 id = it->first;
      if (seen.contains(id) || (sentBeforeRead && *sentBeforeRead >= id)) {
        h._echoChats.erase(id);
        it = h._echoes.erase(it);
        continue;
      }
      if (const auto chat = h._echoChats.find(id); chat != h._echoChats.end())
        groupFor(chat->second).append(it->second);
      ++it;
    }
  }

  // Entries and unread counts of every conversation, and the book's order.
  void fillConversations() {
    QList<ConversationPtr> listed;
    for (const ConversationPtr& c : std::as_const(h._conversations)) {
      const auto found = groupOf.constFind(c.get());
      if (found == groupOf.constEnd()) {
        c->entries.clear();
        c->unread = 0;
        continue;
      }
      QList<Entry>& entries = groups[*found].entries;
      const auto byId = [](const Entry& a, const Entry& b) { return a.id < b.id; };
      if (!std::is_sorted(entries.cbegin(), entries.cend(), byId))
        std::stable_sort(entries.begin(), entries.end(), byId);
      c->unread =
          static_cast<int>(std::count_if(entries.cbegin(), entries.cend(), [](const Entry& e) { return e.unread(); }));
      c->entries = std::move(entries);
      listed.append(c);
    }
    std::stable_sort(listed.begin(), listed.end(), sortByLastId);
    h._book.chats = std::move(listed);
  }

 private:
  QList<Entry>& groupFor(const ConversationPtr& conversation) {
    const auto found = groupOf.constFind(conversation.get());
    if (found != groupOf.constEnd()) return groups[*found].entries;
    groupOf.insert(conversation.get(), groups.size());
    groups.push_back(Group{conversation, {}});
    // A reload mostly brings back as many entries as were there.
    groups.back().entries.reserve(conversation->entries.size());
    return groups.back().entries;
  }

  // Names, topics and conversations repeat across a window: each distinct
  // one is converted and looked up once per rebuild.
  const QString& intern(const std::string& text) {
    auto [it, fresh] = texts.try_emplace(text);
    if (fresh) it->second = qtext(text);
    return it->second;
  }

  // The conversation of a destination: the history's, one made earlier in
  // this rebuild, or a new one.
  void resolve(Resolved& r, const Destination& destination, const std::optional<QString>& channel) {
    const QString& key = destination.key();
    r.conversation = h._conversations.value(key);
    if (r.conversation) return;
    r.created = true;
    r.conversation = created.value(key);
    if (r.conversation) return;
    r.conversation = newConversation(destination, r.title, channel);
    created.insert(key, r.conversation);
  }

  // The topic of a channel message; `channel` gets the channel's name.
  Resolved& topicOf(const MessageFields& f, std::optional<QString>& channel) {
    const std::string& subject = text(f.subject);
    const qint64 streamId = integer(f.streamId);
    channel = intern(text(f.recipient));
    auto [it, fresh] = topics.try_emplace({streamId, std::string_view(subject)});
    if (fresh) {
      const QString topic = qtext(subject);
      it->second.title = topic.isEmpty() ? kUntitled : topic;
      resolve(it->second, Destination(topic, streamId), channel);
    }
    return it->second;
  }

  // The direct conversation of a message, titled by the others in it.
  Resolved& directOf(const MessageFields& f) {
    if (!f.recipient || !f.recipient->is_array()) throw Fault::malformed;
    others.clear();
    for (const json& r : *f.recipient) {
      if (!r.is_object()) continue;
      const qint64 rid = integerField(r, "id");
      if (rid != h._ownUserId) others.emplace_back(rid, &intern(textField(r, "full_name")));
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ids.clear();
    names.clear();
    for (const auto& [rid, name] : others) {
      ids.push_back(rid);
      names.push_back(name);
    }
    auto [it, fresh] = directs.try_emplace(ids);
    if (fresh || it->second.names != names) {
      QStringList parts;
      for (const QString* name : names) parts.append(*name);
      it->second.names = names;
      it->second.title = others.empty() ? kOwnNotes : parts.join(QStringLiteral(", "));
    }
    if (fresh) {
      QList<qint64> recipients(ids.begin(), ids.end());
      if (recipients.isEmpty()) recipients.append(h._ownUserId);
      resolve(it->second, Destination::direct(recipients), std::nullopt);
    }
    return it->second;
  }

  // Titles as `chat` would set them, without touching the history yet.
  void noteTitle(const Resolved& r, const std::optional<QString>& channel) {
    const ConversationPtr& conversation = r.conversation;
    if (r.created) {
      conversation->title = r.title;
      conversation->channel = channel;
    } else if (!(prepend && !conversation->entries.isEmpty())) {
      renamed.insert(conversation.get(), Naming{r.title, channel});
    }
  }

  Entry entryOf(qint64 id, const MessageFields& f) {
    const qint64 sender = integer(f.senderId);
    const bool own = sender == h._ownUserId;
    Entry entry;
    entry.id = id;
    entry.author = own ? kYou : intern(text(f.senderName));
    entry.time = times.label(timestamp(f.timestamp));
    entry.ownFlag = own;
    entry.senderId = sender;
    readContent(entry, id, f);
    readFlags(entry, f);
    if (f.reactions && !(f.reactions->is_array() && f.reactions->empty()))
      entry.reactions = Reaction::parse(*f.reactions);
    return entry;
  }

  // HTML content is parsed once per message and source: an unchanged one
  // comes from the cache.
  void readContent(Entry& entry, qint64 id, const MessageFields& f) {
    const std::string& source = text(f.content);
    if (!isText(f.contentType, "text/html")) {
      entry.text = qtext(source);
      return;
    }
    const auto hit = h._htmlCache.constFind(id);
    const bool same = hit != h._htmlCache.constEnd() && static_cast<size_t>(hit->source.size()) == source.size() &&
                      std::equal(source.begin(), source.end(), hit->source.constData());
    if (same) {
      entry.content = hit->content;
      ++reused;
    } else {
      const auto fresh = cache.insert(id, Cached{MessageContent::html(source, h._realm),
                                                 QByteArray(source.data(), static_cast<qsizetype>(source.size()))});
      entry.content = fresh->content;
    }
    entry.text = entry.content->text();
  }

  static void readFlags(Entry& entry, const MessageFields& f) {
    if (!f.flags || !f.flags->is_array()) throw Fault::malformed;
    bool isRead = false;
    for (const json& flag : *f.flags) {
      if (!flag.is_string()) continue;
      const std::string& name = flag.get_ref<const std::string&>();
      if (name == "read") isRead = true;
      if (name == "starred") entry.starred = true;
    }
    entry.unreadFlag = !isRead;
  }

  inline static const QString kYou = QStringLiteral("Вы");
  inline static const QString kUntitled = QStringLiteral("Без темы");
  inline static const QString kOwnNotes = QStringLiteral("Заметки себе");

  ServerHistory& h;
  const bool prepend;
  qint64 last = 0;  // id of the message read last, while reading as listed
  TimeLabels times;
  std::deque<Group> groups;  // references into it stay valid as it grows
  QHash<const Conversation*, size_t> groupOf;
  QSet<qint64> seen;
  QHash<QString, ConversationPtr> created;     // conversations new to this history
  QHash<const Conversation*, Naming> renamed;  // titles of known conversations
  QHash<qint64, Cached> cache;                 // contents parsed by this rebuild
  qsizetype reused = 0;                        // records of the history's cache used again
  std::unordered_map<std::string_view, QString> texts;
  std::map<std::pair<qint64, std::string_view>, Resolved> topics;
  std::map<std::vector<qint64>, Resolved> directs;
  // Scratch of directOf, kept to reuse their memory.
  std::vector<std::pair<qint64, const QString*>> others;
  std::vector<qint64> ids;
  std::vector<const QString*> names;
};

void ServerHistory::replace(const json& messages, bool prepend, std::optional<qint64> sentBeforeRead) {
  if (!messages.is_array()) throw Fault::malformed;
  std::optional<Rebuild> rebuild;
  const auto start = [&] {
    rebuild.emplace(*this, prepend, messages.size());
    if (prepend) rebuild->keepShownEntries();
  };
  start();
  std::optional<Rebuild::Page> page = rebuild->readAsListed(messages);
  if (!page) {  // out of order: nothing is committed yet, so start over sorted
    start();
    page = rebuild->readSorted(messages);
  }

  // Every message has been read: commit.
  rebuild->commitConversations();
  rebuild->notePage(*page);
  rebuild->keepCacheOfWindow();
  if (!prepend) rebuild->placeEchoes(sentBeforeRead);
  rebuild->fillConversations();
}

void ServerHistory::confirmed(const ConversationPtr& conversation, qint64 id, const QString& text) {
  // A fetch may have delivered the message before its confirmation; an echo would then be a
  // duplicate.
  const bool present = std::any_of(conversation->entries.cbegin(), conversation->entries.cend(),
                                   [id](const Entry& e) { return e.id == id; });
  if (!present) {
    Entry echo;
    echo.id = id;
    echo.author = QStringLiteral("Вы");
    echo.text = text;
    echo.time = localTime(QDateTime::currentDateTime());
    echo.ownFlag = true;
    // Both maps change together, as a rebuild needs the conversation to put the echo back.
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
      // Skips entries that already have the wanted state, so a repeated change does not move the
      // count twice. With 3 unread and ids naming one unread and one read message, marking them
      // read leaves 2.
      if (e.unreadFlag != added || !ids.contains(e.id)) continue;
      e = e.withFlags(std::nullopt, !added);
      // The flag of an own message changes, but the count does not.
      if (!e.mine()) c->unread += added ? -1 : 1;
    }
  }
}

std::optional<qint64> ServerHistory::confirmedThrough() const {
  if (_echoes.empty()) return std::nullopt;
  // The map is ordered by id, so its last element has the highest.
  return _echoes.rbegin()->first;
}

}  // namespace pellix
