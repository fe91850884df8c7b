// Message actions: each changing action goes through `changeMessage`, which
// holds the message id in `changing` for the action and the reload after it.
#include "core/message_actions.h"

#include "core/emoji.h"
#include "core/fault.h"
#include "core/favorites.h"
#include "core/json_fields.h"
#include "core/live_chats.h"
#include "core/session.h"

#include <QCryptographicHash>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace pellix {

using nlohmann::json;

// Held by shared pointer, so an action still waiting keeps it alive after the MessageActions
// object is gone. The QPointers own nothing and turn null when their objects are destroyed.
struct MessageActions::State {
  QPointer<LiveChats> hub;
  QPointer<Favorites> favorites;
  QSet<qint64> changing;
};

namespace {

using StatePtr = std::shared_ptr<MessageActions::State>;

// The hub, when it is still there and active; else stale.
LiveChats& active(const StatePtr& s) {
  // The returned reference is good only until the next wait, during which the hub may be
  // destroyed. Code that needs the hub afterwards has to ask again.
  if (!s->hub) throw Fault::stale;
  s->hub->checkActive();
  return *s->hub;
}

QString messagePath(qint64 id, const char* tail = "") {
  return QStringLiteral("messages/") + QString::number(id) + QLatin1String(tail);
}

QCoro::Task<json> call(StatePtr s, QString path, ApiCall args) {
  LiveChats& hub = active(s);
  json answer = co_await hub.session().api(std::move(path), std::move(args));
  // An answer that arrives after the hub has ended is dropped by this throw, so no caller acts on
  // it.
  active(s);
  co_return answer;
}

// Runs `action` as the one changing action of message `id`, then reloads the
// main window.
QCoro::Task<> changeMessage(StatePtr s, qint64 id, std::function<QCoro::Task<>()> action) {
  try {
    active(s);
  } catch (Fault f) {
    // A changed user ends the hub for good, as a failure after the wait would.
    if (s->hub) s->hub->recordFailure(f);
    throw;
  }
  // The id stays in `changing` until the reload has ended. While an edit of message 7 is running,
  // starring 7 is rejected, but starring 8 can go ahead.
  if (id <= 0 || s->changing.contains(id)) throw Fault::rejected;
  s->changing.insert(id);
  std::optional<Fault> failure;
  // Faults and foreign exceptions are both held back until the id has been removed; otherwise a
  // failed action would lock its message for good.
  std::exception_ptr other;
  try {
    // `action` is a by-value parameter and so lives in this coroutine's frame, which keeps the
    // lambda and its captures alive across the wait.
    co_await action();
    LiveChats& hub = active(s);
    co_await hub.refresh();
  } catch (Fault f) {
    failure = f;
  } catch (...) {
    other = std::current_exception();
  }
  s->changing.remove(id);
  if (failure) {
    if (isLoginOrStale(*failure) && s->hub) s->hub->recordFailure(*failure);
    throw *failure;
  }
  if (other) std::rethrow_exception(other);
}

// The lower-case hexadecimal of a glyph's first code point.
QString firstCodePoint(const QString& glyph) {
  // UCS-4 joins surrogate pairs, so U+1F44D becomes 1f44d. Later code points are ignored: U+2764
  // U+FE0F gives 2764. An empty glyph gives an empty string.
  const auto points = glyph.toUcs4();
  return points.isEmpty() ? QString() : QString::number(points.first(), 16);
}

// Toggles a reaction. A group with the same glyph already on the message supplies the fields;
// otherwise the glyph must be in the emoji table. If the own user is in the group, the request
// removes the reaction, else it adds one.
QCoro::Task<> doReact(StatePtr s, Entry entry, QString glyph, std::optional<Reaction> group) {
  LiveChats& hub = active(s);
  if (!group) {
    for (const Reaction& r : entry.reactions)
      if (r.glyph() == glyph) {
        group = r;
        break;
      }
  }
  Form form;
  if (group) {
    form = group->fields();
  } else {
    const QList<EmojiChoice>& table = emojiTable();
    const auto it = std::find_if(table.begin(), table.end(), [&](const EmojiChoice& c) { return c.glyph == glyph; });
    // Only the offered glyphs can be added; their names are the server's.
    if (it == table.end()) throw Fault::rejected;
    form = {{QStringLiteral("emoji_name"), it->name},
            {QStringLiteral("emoji_code"), firstCodePoint(glyph)},
            {QStringLiteral("reaction_type"), QStringLiteral("unicode_emoji")}};
  }
  const bool reacted = group && group->users.count(hub.history().ownUserId()) > 0;
  ApiCall args;
  args.form = std::move(form);
  args.remove = reacted;
  co_await call(s, messagePath(entry.id, "/reactions"), std::move(args));
}

// The direction comes from the entry as passed in: a starred one is unstarred and the reverse. The
// favourites reload only after a successful request, since call() throws otherwise.
QCoro::Task<> doStar(StatePtr s, Entry entry) {
  ApiCall args;
  args.form = Form{{QStringLiteral("messages"), compact(json::array({entry.id}))},
                   {QStringLiteral("op"), entry.starred ? QStringLiteral("remove") : QStringLiteral("add")},
                   {QStringLiteral("flag"), QStringLiteral("starred")}};
  co_await call(s, QStringLiteral("messages/flags"), std::move(args));
  if (s->favorites) co_await s->favorites->load();
}

// Waits for a read write of the hub that is in flight: the hub's
// readVisible awaits a running write and otherwise, with an id no entry
// has, writes nothing.
QCoro::Task<> awaitReadWrite(StatePtr s) {
  LiveChats& hub = active(s);
  if (!hub.focused()) co_return;
  try {
    // The set must not be empty, because readVisible() returns at once for an empty one without
    // waiting. Id 0 matches no loaded message, as _fetchWindow() refuses ids below 1.
    QSet<qint64> none;
    none.insert(0);
    co_await hub.readVisible(hub.focused(), std::move(none));
  } catch (...) {
    // The write's own failure is its caller's.
  }
}

QCoro::Task<> doUnreadFrom(StatePtr s, ConversationPtr conversation, qint64 messageId) {
  if (!conversation || !conversation->destination) throw Fault::rejected;
  // This comes first because a read write still in flight could take effect after the request
  // below and mark the same messages read again.
  co_await awaitReadWrite(s);
  LiveChats& hub = active(s);
  const QList<Entry> shown = hub.entriesFor(conversation);
  if (std::none_of(shown.begin(), shown.end(), [&](const Entry& e) { return e.id == messageId; }))
    throw Fault::rejected;

  const QString narrow = compact(conversation->destination->narrow());
  // Marks messages unread from messageId onwards, range by range. Starting at 500, the first
  // request includes 500 itself; if it reports 1740 as last processed, the next one starts after
  // 1740 with the anchor left out. The loop ends when the server reports that the newest message
  // was reached.
  qint64 anchor = messageId;
  bool include = true;
  while (true) {
    ApiCall args;
    args.form = Form{{QStringLiteral("flag"), QStringLiteral("read")},
                     {QStringLiteral("op"), QStringLiteral("remove")},
                     {QStringLiteral("anchor"), QString::number(anchor)},
                     {QStringLiteral("include_anchor"), include ? QStringLiteral("true") : QStringLiteral("false")},
                     {QStringLiteral("num_before"), QStringLiteral("0")},
                     {QStringLiteral("num_after"), QStringLiteral("1000")},
                     {QStringLiteral("narrow"), narrow}};
    const json answer = co_await call(s, QStringLiteral("messages/flags/narrow"), std::move(args));
    // Only a non-empty list names channels that were left out; null names none.
    if (const json* ignored = member(answer, "ignored_because_not_subscribed_channels"))
      if (!ignored->is_null() && (!ignored->is_array() || !ignored->empty())) throw Fault::rejected;
    if (const json* newest = member(answer, "found_newest"); newest && newest->is_boolean() && newest->get<bool>())
      co_return;
    const json* last = member(answer, "last_processed_id");
    // The anchor must move forward on each round, or the loop could repeat the same range without
    // end.
    if (!last || !last->is_number_integer() || last->get<qint64>() <= anchor) throw Fault::malformed;
    anchor = last->get<qint64>();
    include = false;
  }
}

QCoro::Task<> doDelete(StatePtr s, Entry entry) {
  if (!entry.mine()) throw Fault::rejected;
  ApiCall args;
  args.remove = true;
  co_await call(s, messagePath(entry.id), std::move(args));
}

QCoro::Task<> doEdit(StatePtr s, Entry entry, QString previous, QString text) {
  const QString trimmed = text.trimmed();
  if (!entry.mine() || trimmed.isEmpty()) throw Fault::rejected;
  // Hashed exactly as passed, without trimming, since it stands for the content the edit was based
  // on. It lets the server refuse the edit if the message has changed meanwhile.
  const QByteArray digest = QCryptographicHash::hash(previous.toUtf8(), QCryptographicHash::Sha256).toHex();
  ApiCall args;
  args.patch = true;
  args.form =
      Form{{QStringLiteral("content"), trimmed}, {QStringLiteral("prev_content_sha256"), QString::fromLatin1(digest)}};
  co_await call(s, messagePath(entry.id), std::move(args));
}

QCoro::Task<> doMove(StatePtr s, Entry entry, Destination destination) {
  // Only a channel topic can be a target. The mode change_one below limits the move to this single
  // message.
  if (!destination.streamId() || !destination.topic()) throw Fault::rejected;
  ApiCall args;
  args.patch = true;
  args.form = Form{{QStringLiteral("stream_id"), QString::number(*destination.streamId())},
                   {QStringLiteral("topic"), *destination.topic()},
                   {QStringLiteral("propagate_mode"), QStringLiteral("change_one")}};
  co_await call(s, messagePath(entry.id), std::move(args));
}

QCoro::Task<QString> doMarkdown(StatePtr s, qint64 id) {
  ApiCall args;
  args.query = Form{{QStringLiteral("apply_markdown"), QStringLiteral("false")},
                    {QStringLiteral("allow_empty_topic_name"), QStringLiteral("true")}};
  const json answer = co_await call(s, messagePath(id), std::move(args));
  const json* message = member(answer, "message");
  const json* mid = message ? member(*message, "id") : nullptr;
  const json* type = message ? member(*message, "content_type") : nullptr;
  const json* content = message ? member(*message, "content") : nullptr;
  // The echoed id and the content type are checked too, so rendered HTML or another message cannot
  // pass for the Markdown source.
  if (!mid || !mid->is_number_integer() || mid->get<qint64>() != id || !type || !type->is_string() ||
      type->get<std::string>() != "text/x-markdown" || !content || !content->is_string()) {
    throw Fault::malformed;
  }
  co_return QString::fromStdString(content->get<std::string>());
}

QString urlOf(const StatePtr& s, qint64 id) {
  QString origin;
  // Without a hub or realm the result is a relative link, /#narrow/near/42 for message 42.
  // Trailing slashes are cut so that the path does not begin with two.
  if (s->hub && s->hub->session().realm()) origin = s->hub->session().realm()->origin.toString(QUrl::FullyEncoded);
  while (origin.endsWith(u'/')) origin.chop(1);
  return origin + QStringLiteral("/#narrow/near/") + QString::number(id);
}

QCoro::Task<QString> doQuote(StatePtr s, Entry entry, bool forward) {
  const QString raw = co_await doMarkdown(s, entry.id);
  LiveChats& hub = active(s);
  QString name = entry.mine() ? hub.name() : entry.author;
  // These characters would break the mention built below: in @_**Name|12** the bar separates the
  // id and the asterisks close the mention. Each becomes a space.
  for (QChar& c : name)
    if (c == u'|' || c == u'\r' || c == u'\n' || c == u'*') c = u' ';
  if (entry.senderId)
    name = QStringLiteral("@_**") + name + u'|' + QString::number(*entry.senderId) + QStringLiteral("**");
  const QString fence = quoteFence(raw);
  co_return name + QStringLiteral(" [") +
      (forward ? QStringLiteral("пересланное сообщение") : QStringLiteral("написал(а)")) + QStringLiteral("](") +
      urlOf(s, entry.id) + QStringLiteral("):\n") + fence + QStringLiteral("quote\n") + raw + u'\n' + fence +
      QStringLiteral("\n\n");
}

QCoro::Task<> doRemind(StatePtr s, qint64 id, QDateTime time) {
  ApiCall args;
  args.form = Form{{QStringLiteral("message_id"), QString::number(id)},
                   {QStringLiteral("scheduled_delivery_timestamp"), QString::number(time.toSecsSinceEpoch())}};
  co_await call(s, QStringLiteral("reminders"), std::move(args));
}

// The ids travel in the query, so batching bounds its length: 170 readers take three requests, of
// 80, 80 and 10 ids.
constexpr int kReaderBatch = 80;

QCoro::Task<QStringList> doReaders(StatePtr s, qint64 id) {
  const json answer = co_await call(s, messagePath(id, "/read_receipts"), ApiCall{});
  const json* list = member(answer, "user_ids");
  if (!list || !list->is_array()) throw Fault::malformed;
  QList<qint64> ids;
  std::set<qint64> seen;
  for (const json& v : *list)
    if (v.is_number_integer() && seen.insert(v.get<qint64>()).second) ids.push_back(v.get<qint64>());

  std::map<qint64, QString> names;
  for (qsizetype at = 0; at < ids.size(); at += kReaderBatch) {
    json batch = json::array();
    for (qsizetype i = at; i < std::min<qsizetype>(ids.size(), at + kReaderBatch); ++i) batch.push_back(ids[i]);
    ApiCall args;
    args.query = Form{{QStringLiteral("user_ids"), compact(batch)}};
    const json users = co_await call(s, QStringLiteral("users"), std::move(args));
    const json* members = member(users, "members");
    if (!members || !members->is_array()) throw Fault::malformed;
    for (const json& m : *members) {
      const json* uid = member(m, "user_id");
      const json* name = member(m, "full_name");
      if (uid && uid->is_number_integer() && name && name->is_string())
        names.emplace(uid->get<qint64>(), QString::fromStdString(name->get<std::string>()));
    }
  }

  const qint64 own = active(s).history().ownUserId();
  QStringList out;
  // A reader whose name was not returned still appears, as a numbered placeholder, so the list has
  // one line per distinct id.
  for (qint64 uid : ids) {
    if (uid == own)
      out.push_back(QStringLiteral("Вы"));
    else if (const auto it = names.find(uid); it != names.end())
      out.push_back(it->second);
    else
      out.push_back(QStringLiteral("Пользователь №") + QString::number(uid));
  }
  // Plain QString order, not that of a locale; the own entry is sorted in among the others.
  std::sort(out.begin(), out.end());
  co_return out;
}

}  // namespace

// Returns a fence longer than any run of three or more backticks in the text, so that the quoted
// text cannot close it. A longest run of 4 gives 5, while runs of 1 or 2 leave the minimum of 3.
QString quoteFence(const QString& raw) {
  qsizetype longest = 0;
  qsizetype run = 0;
  for (const QChar c : raw) {
    run = c == u'`' ? run + 1 : 0;
    if (run >= 3) longest = std::max(longest, run);
  }
  return QString(std::max<qsizetype>(3, longest ? longest + 1 : 3), u'`');
}

MessageActions::MessageActions(LiveChats& hub, Favorites* favorites) : _s(std::make_shared<State>()) {
  _s->hub = &hub;
  _s->favorites = favorites;
}

MessageActions::~MessageActions() = default;

QCoro::Task<> MessageActions::react(Entry entry, QString glyph, std::optional<Reaction> group) {
  // Read before the call, because the entry is moved into the lambda and the order in which
  // arguments are evaluated is not fixed.
  const qint64 id = entry.id;
  auto s = _s;
  return changeMessage(s, id, [s, entry = std::move(entry), glyph = std::move(glyph), group = std::move(group)] {
    return doReact(s, entry, glyph, group);
  });
}

QCoro::Task<> MessageActions::star(Entry entry) {
  const qint64 id = entry.id;
  auto s = _s;
  return changeMessage(s, id, [s, entry = std::move(entry)] { return doStar(s, entry); });
}

QCoro::Task<> MessageActions::unreadFrom(ConversationPtr conversation, qint64 messageId) {
  auto s = _s;
  return changeMessage(s, messageId, [s, conversation = std::move(conversation), messageId] {
    return doUnreadFrom(s, conversation, messageId);
  });
}

QCoro::Task<> MessageActions::deleteMessage(Entry entry) {
  const qint64 id = entry.id;
  auto s = _s;
  return changeMessage(s, id, [s, entry = std::move(entry)] { return doDelete(s, entry); });
}

QCoro::Task<> MessageActions::edit(Entry entry, QString previous, QString text) {
  const qint64 id = entry.id;
  auto s = _s;
  return changeMessage(s, id, [s, entry = std::move(entry), previous = std::move(previous), text = std::move(text)] {
    return doEdit(s, entry, previous, text);
  });
}

QCoro::Task<> MessageActions::move(Entry entry, Destination destination) {
  const qint64 id = entry.id;
  auto s = _s;
  return changeMessage(s, id, [s, entry = std::move(entry), destination = std::move(destination)] {
    return doMove(s, entry, destination);
  });
}

// Takes no place in `changing` and triggers no reload, so it can run beside a change of the same
// message.
QCoro::Task<QString> MessageActions::markdown(qint64 messageId) { return doMarkdown(_s, messageId); }

QCoro::Task<QString> MessageActions::quote(Entry entry, bool forward) { return doQuote(_s, std::move(entry), forward); }

QString MessageActions::messageUrl(qint64 messageId) const { return urlOf(_s, messageId); }

QCoro::Task<> MessageActions::remind(qint64 messageId, QDateTime time) {
  return doRemind(_s, messageId, std::move(time));
}

QCoro::Task<QStringList> MessageActions::readers(qint64 messageId) { return doReaders(_s, messageId); }

// A reference to live state, not a snapshot: the set changes as actions start and end.
const QSet<qint64>& MessageActions::changing() const { return _s->changing; }

}  // namespace pellix
