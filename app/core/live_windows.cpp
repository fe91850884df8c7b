// The message windows of LiveChats: the main window (newest messages of all
// conversations, single flight), the thread window of the focused
// conversation (superseded loads voided by the ticket), sending with a local
// echo, and the read state.
#include "core/desktop_alerts.h"
#include "core/destination.h"
#include "core/fault.h"
#include "core/json_fields.h"
#include "core/live_chats.h"
#include "core/session.h"

#include <QDateTime>
#include <QPointer>

#include <chrono>

namespace pellix {

namespace {

using nlohmann::json;

}  // namespace

// _fetchWindow() starts each page request from these fields and overwrites include_anchor by its
// position, query[3], so a field inserted above it would make that write hit the wrong value.
Form LiveChats::messageQuery(const QString& anchor) {
  return {{QStringLiteral("anchor"), anchor},
          {QStringLiteral("num_before"), QStringLiteral("200")},
          {QStringLiteral("num_after"), QStringLiteral("0")},
          {QStringLiteral("include_anchor"), QStringLiteral("false")},
          {QStringLiteral("apply_markdown"), QStringLiteral("true")},
          {QStringLiteral("client_gravatar"), QStringLiteral("false")},
          {QStringLiteral("allow_empty_topic_name"), QStringLiteral("true")}};
}

// --- main window ----------------------------------------------------------

Flight<> LiveChats::refresh(bool older, bool thread) {
  if (!_live()) return Flight<>();
  if (older) {
    if (_loadingOlder || !_hasOlder || _offline) return _reloading ? *_reloading : Flight<>();
    _loadingOlder = true;
    _olderFailed = false;
  } else {
    // Only flags are set here, and the loop in _reload() consumes them. Calls that arrive during a
    // fetch therefore merge: three refreshes lead to one further fetch, not three.
    _reloadWanted = true;
    if (thread) _threadWanted = true;
  }
  Flight<> running = _reloading ? *_reloading : Flight<>();
  if (!_reloading) {
    // _reload() resets _reloading when it ends. Storing a flight that is already finished would
    // make later calls believe a reload is still running, and none would start again.
    running = Flight<>::run(_reload());
    // A reload that ended without waiting has already left.
    if (!running.done()) _reloading = running;
  }
  if (older) Q_EMIT changed();
  return running;
}

// Works off the flags set by refresh(). The newest window goes first: with both flags set, the
// second pass fetches the older page, unless the first already reached the oldest message.
QCoro::Task<> LiveChats::_reload() {
  QPointer<LiveChats> self(this);
  while ((_reloadWanted || _loadingOlder) && _live()) {
    const bool older = !_reloadWanted;
    _reloadWanted = false;
    const bool tookThread = std::exchange(_threadWanted, false);
    const quint64 readGeneration = _readGeneration;
    const std::optional<qint64> sentBeforeRead = _history->confirmedThrough();

    std::optional<Fault> failure;
    try {
      const std::optional<Window> window =
          co_await _fetchWindow(_history, older, std::nullopt, std::nullopt, std::nullopt);
      if (!self) co_return;
      if (!window || !_live()) break;
      if (!older && _readGeneration != readGeneration) {
        // A read change was applied during the fetch: its answer predates it.
        _reloadWanted = true;
        // The flag was cleared before the fetch, so the retry would otherwise forget to reload the
        // thread window.
        _threadWanted = _threadWanted || tookThread;
        continue;
      }
      _avatars->noteMessages(window->rows);
      _history->replace(window->rows, older, sentBeforeRead);
      _hasOlder = window->more;
      // A newest window that already reaches the oldest message also settles a pending request for
      // older ones.
      if (older || !window->more) {
        _loadingOlder = false;
        _olderFailed = false;
      }
      if (tookThread && _threadWindowed) loadThread();
      _connecting = false;
      _offline = false;
      Q_EMIT changed();
    } catch (Fault f) {
      failure = f;
    } catch (...) {
      failure = Fault::malformed;
    }
    if (!failure) continue;
    if (!self) co_return;
    // Without this reset the loop condition would stay true after a failed older page, and the
    // same request would repeat without end.
    _loadingOlder = false;
    // A failed older page keeps the loaded messages and only raises its own flag. Login and stale
    // faults, and any failure of the newest window, go to recordFailure().
    if (older && !isLoginOrStale(*failure)) {
      _olderFailed = true;
      Q_EMIT changed();
      continue;
    }
    recordFailure(*failure);
  }
  if (self) _reloading.reset();
}

// Fetches pages backwards from the newest message, or from a given one, until the rows reach the
// history's depth(). With a depth of 450 and full pages of 200, it stops after the third page with
// 600 rows. An older load takes exactly one page. Yields nullopt when the result is no longer
// wanted: hub gone, not live, or ticket superseded.
QCoro::Task<std::optional<LiveChats::Window>> LiveChats::_fetchWindow(std::shared_ptr<ServerHistory> history,
                                                                      bool older, std::optional<qint64> anchor,
                                                                      std::optional<Destination> dest,
                                                                      std::optional<quint64> ticket) {
  QPointer<LiveChats> self(this);
  ZulipSession* session = _session;
  const qint64 ownUserId = _history->ownUserId();
  const qint64 depth = history ? history->depth() : 0;

  std::optional<qint64> pageAnchor;
  if (older) {
    pageAnchor = history ? history->oldestId() : std::nullopt;
    if (!pageAnchor) throw Fault::malformed;
  } else {
    pageAnchor = anchor;
  }
  const bool atMessage = anchor.has_value() && !older;

  Window window;
  bool first = true;
  while (true) {
    Form query = messageQuery(pageAnchor ? QString::number(*pageAnchor) : QStringLiteral("newest"));
    const bool includeAnchor = first && atMessage;
    if (includeAnchor) query[3].second = QStringLiteral("true");
    if (dest) query.emplace_back(QStringLiteral("narrow"), compact(dest->narrow()));
    ApiCall call;
    call.query = std::move(query);
    const json answer = co_await session->api(QStringLiteral("messages"), std::move(call));
    // Checked after each page, so a superseded load stops paging instead of fetching the rest of
    // its depth.
    if (!self || !_live() || (ticket && *ticket != _threadTicket)) co_return std::nullopt;

    const json* messages = member(answer, "messages");
    if (!messages || !messages->is_array()) throw Fault::malformed;
    if (includeAnchor) {
      // The message is gone or out of reach.
      if (messages->empty()) throw Fault::rejected;
      // Nothing after the anchor is requested, so an included anchor must be the last row. A last
      // id of 498 for anchor 500 means that message 500 was not returned.
      const json* last = member(messages->back(), "id");
      if (!last || !last->is_number_integer() || last->get<qint64>() != *anchor) throw Fault::rejected;
    }
    std::optional<qint64> previous;
    for (const json& m : *messages) {
      const json* id = member(m, "id");
      if (!id || !id->is_number_integer() || id->get<qint64>() < 1) throw Fault::malformed;
      const qint64 value = id->get<qint64>();
      // Ids must rise strictly within a page; 5, 9, 9 is refused. The paging below relies on this
      // when it takes the first row as the oldest.
      if (previous && value <= *previous) throw Fault::malformed;
      // For anchor 500, ids up to 500 pass if it was included, otherwise only up to 499. A request
      // for the newest messages has no upper bound.
      if (pageAnchor && (includeAnchor ? value > *pageAnchor : value >= *pageAnchor)) throw Fault::malformed;
      if (dest && !dest->matchesMessage(m, ownUserId)) throw Fault::malformed;
      previous = value;
    }
    // Appended only once the whole page has passed. Ids rise within a page, but later pages are
    // older, so the list can run 401 to 600, then 201 to 400.
    for (const json& m : *messages) window.rows.push_back(m);
    const json* foundOldest = member(answer, "found_oldest");
    // A missing or non-boolean found_oldest counts as more to come, while an empty page ends the
    // paging in any case.
    window.more = !messages->empty() && !(foundOldest && foundOldest->is_boolean() && foundOldest->get<bool>());
    if (window.more) pageAnchor = messages->front()["id"].get<qint64>();
    first = false;
    if (older || !window.more || qint64(window.rows.size()) >= depth) break;
  }
  co_return window;
}

QCoro::Task<> LiveChats::refreshAll() {
  _avatars->retryMissing();
  _reloadFavorites();
  if (_catalog->used()) _catalog->load();
  co_await refresh();
}

// --- thread window --------------------------------------------------------

QCoro::Task<> LiveChats::focus(ConversationPtr conversation, std::optional<qint64> messageId) {
  _focusedMessageId = messageId;
  ++_focusGeneration;
  // Voids a thread load still in flight, even when loadThread() below returns early and takes no
  // ticket of its own.
  ++_threadTicket;
  _focused = conversation;
  const bool direct = conversation && conversation->destination && conversation->destination->isDirect();
  // A direct conversation without a target message needs its own window only while the main window
  // has older messages left to load. Channel conversations and jumps to a message get one
  // regardless.
  if (!conversation || !conversation->destination)
    _threadWindowed = false;
  else
    _threadWindowed = direct && !messageId ? _hasOlder : true;
  // A jump starts with an empty history, so entriesFor() shows nothing until the window arrives. A
  // plain focus leaves it null, and entriesFor() falls back to the conversation's own entries.
  _threadHistory = messageId ? std::make_shared<ServerHistory>(_history->ownUserId(), _history->realm()) : nullptr;
  _threadLoading = false;
  _threadFailed = false;
  _threadHasOlder = false;
  _threadFailedOlder = false;
  return loadThread();
}

QCoro::Task<> LiveChats::loadThread(bool older) {
  if (!_live() || !_focused || !_threadWindowed || !_focused->destination) co_return;
  // An older load gives way to a running one. A newest load instead takes a new ticket and so
  // voids the running one.
  if (older && (_threadLoading || !_threadHasOlder)) co_return;

  QPointer<LiveChats> self(this);
  const quint64 ticket = ++_threadTicket;
  const quint64 readGeneration = _readGeneration;
  const std::shared_ptr<ServerHistory> history = _threadHistory;
  const std::optional<qint64> sentBeforeRead = history ? history->confirmedThrough() : std::nullopt;
  const Destination dest = *_focused->destination;
  const std::optional<qint64> anchor = _focusedMessageId;
  _threadLoading = true;
  _threadFailed = false;
  _threadFailedOlder = false;
  Q_EMIT changed();

  auto current = [&] { return self && ticket == _threadTicket && !_stopped; };
  std::optional<Fault> failure;
  try {
    const std::optional<Window> window = co_await _fetchWindow(history, older, anchor, dest, ticket);
    if (!self) co_return;
    if (!window || ticket != _threadTicket || !_live()) {
      if (current()) {
        _threadLoading = false;
        Q_EMIT changed();
      }
      co_return;
    }
    if (_readGeneration != readGeneration) {
      // Cleared first, because an older load returns at once while this is set. After the nested
      // call, current() holds only if that call left before taking a ticket, and then the loading
      // state must be settled here.
      _threadLoading = false;
      co_await loadThread(older);
      if (current()) {
        _threadLoading = false;
        Q_EMIT changed();
      }
      co_return;
    }
    _avatars->noteMessages(window->rows);
    if (!_threadHistory) _threadHistory = std::make_shared<ServerHistory>(_history->ownUserId(), _history->realm());
    _threadHistory->replace(window->rows, older, sentBeforeRead);
    _threadHasOlder = window->more;
  } catch (Fault f) {
    failure = f;
  } catch (...) {
    failure = Fault::malformed;
  }
  if (failure && current()) {
    _threadFailed = true;
    _threadFailedOlder = older;
    // When the target of a jump cannot be shown, the window is emptied and offers no older pages.
    // Other faults keep the rows already loaded.
    if (!older && anchor && (*failure == Fault::rejected || *failure == Fault::malformed)) {
      _threadHasOlder = false;
      _threadHistory = std::make_shared<ServerHistory>(_history->ownUserId(), _history->realm());
    }
    if (isLoginOrStale(*failure)) recordFailure(*failure);
  }
  if (current()) {
    _threadLoading = false;
    Q_EMIT changed();
  }
}

QList<Entry> LiveChats::entriesFor(const ConversationPtr& conversation) const {
  if (!conversation) return {};
  if (conversation != _focused || !_threadHistory) return conversation->entries;
  if (!conversation->destination) return {};
  const ConversationPtr shown = _threadHistory->conversations().value(conversation->destination->key());
  return shown ? shown->entries : QList<Entry>();
}

// --- sending --------------------------------------------------------------

QCoro::Task<qint64> LiveChats::send(ConversationPtr conversation, QString text, bool preserveDraft) {
  if (!conversation || !conversation->destination) throw Fault::rejected;
  const QString trimmed = text.trimmed();
  const Destination dest = *conversation->destination;
  const QString key = dest.key();
  // One send per destination at a time: the key stays in _sending until the answer or failure, and
  // a second send meanwhile is rejected.
  if (trimmed.isEmpty() || !_live() || _sending.contains(key)) throw Fault::rejected;

  _sending.insert(key);
  Q_EMIT changed();

  Form form;
  if (dest.isDirect()) {
    json to = json::array();
    for (qint64 id : dest.recipients()) to.push_back(id);
    form = {{QStringLiteral("type"), QStringLiteral("direct")}, {QStringLiteral("to"), compact(to)}};
  } else {
    form = {{QStringLiteral("type"), QStringLiteral("stream")},
            {QStringLiteral("to"), compact(json(*dest.streamId()))},
            {QStringLiteral("topic"), *dest.topic()}};
  }
  form.emplace_back(QStringLiteral("content"), trimmed);
  if (_queueId) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    form.emplace_back(QStringLiteral("queue_id"), *_queueId);
    // The counter keeps two ids made in the same microsecond apart, such as 1700000000000000-4 and
    // 1700000000000000-5.
    form.emplace_back(QStringLiteral("local_id"), QString::number(micros) + u'-' + QString::number(_localCounter));
    ++_localCounter;
  }

  QPointer<LiveChats> self(this);
  std::optional<Fault> failure;
  try {
    ApiCall call;
    call.form = std::move(form);
    const json answer = co_await _session->api(QStringLiteral("messages"), std::move(call));
    // Caught by the handler below, so the caller gets a stale fault although the server has
    // already answered the request.
    if (!self || !_live()) throw Fault::stale;
    const json* id = member(answer, "id");
    if (!id || !id->is_number_integer()) throw Fault::malformed;
    const qint64 messageId = id->get<qint64>();

    _history->confirmed(conversation, messageId, trimmed);
    // Compared with the untrimmed text, so a draft that was changed during the wait is kept.
    if (!preserveDraft && conversation->draft == text) conversation->draft.clear();
    if (conversation == _focused) {
      if (_focusedMessageId) {
        focus(conversation);
      } else if (_threadWindowed) {
        if (!_threadHistory) _threadHistory = std::make_shared<ServerHistory>(_history->ownUserId(), _history->realm());
        const ConversationPtr shown = _threadHistory->chat(dest, conversation->title, conversation->channel);
        _threadHistory->confirmed(shown, messageId, trimmed);
      }
    }
    refresh();
    _sending.remove(key);
    if (!_stopped) Q_EMIT changed();
    co_return messageId;
  } catch (Fault f) {
    failure = f;
  } catch (...) {
    // A route's own error (a tunnel reply that is not JSON, say) must not
    // keep the destination sending for the rest of the session.
    failure = Fault::malformed;
  }
  if (self) {
    _sending.remove(key);
    if (!_stopped) Q_EMIT changed();
    if (*failure == Fault::login) recordFailure(*failure);
  }
  throw *failure;
}

// --- read state -----------------------------------------------------------

QCoro::Task<> LiveChats::readVisible(ConversationPtr conversation, QSet<qint64> ids) {
  checkActive();
  if (!conversation || conversation != _focused || ids.isEmpty()) co_return;
  // While a write is running, this call waits for it and sends none of its own ids;
  // awaitReadWrite() relies on that. The flight is copied because _writeRead() resets _readWrite
  // during the wait.
  if (_readWrite && !_readWrite->done()) {
    const Flight<> running = *_readWrite;
    co_await running;
    co_return;
  }
  QList<qint64> unread;
  for (const Entry& e : entriesFor(conversation))
    if (e.unreadFlag && ids.contains(e.id)) unread.push_back(e.id);
  if (unread.isEmpty()) co_return;

  const Flight<> write = Flight<>::run(_writeRead(std::move(unread)));
  if (!write.done()) _readWrite = write;
  co_await write;
}

QCoro::Task<> LiveChats::_writeRead(QList<qint64> ids) {
  QPointer<LiveChats> self(this);
  json list = json::array();
  for (qint64 id : ids) list.push_back(id);
  ApiCall call;
  call.form = Form{{QStringLiteral("messages"), compact(list)},
                   {QStringLiteral("op"), QStringLiteral("add")},
                   {QStringLiteral("flag"), QStringLiteral("read")}};
  std::optional<Fault> failure;
  try {
    co_await _session->api(QStringLiteral("messages/flags"), std::move(call));
  } catch (Fault f) {
    failure = f;
  } catch (...) {
    failure = Fault::malformed;
  }
  if (!self) co_return;
  _readWrite.reset();
  if (failure) {
    if (isLoginOrStale(*failure)) recordFailure(*failure);
    throw *failure;
  }
  applyRead(QSet<qint64>(ids.begin(), ids.end()), true);
}

void LiveChats::applyRead(const QSet<qint64>& ids, bool added) {
  if (!_live() || ids.isEmpty()) return;
  // Makes a newest reload or a thread load in flight ask again, since its answer may carry the old
  // flags: a fetch started at generation 4 finds 5 on arrival.
  ++_readGeneration;
  if (added && _alerts) _alerts->cancel(ids);
  _history->applyRead(ids, added);
  // Both histories can hold the same message, so both must change or the two windows would
  // disagree.
  if (_threadHistory) _threadHistory->applyRead(ids, added);
  Q_EMIT changed();
}

}  // namespace pellix
