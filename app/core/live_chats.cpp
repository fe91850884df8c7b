/*
 * Keeps one session's view of the server current: it registers an event queue, reloads the
 * windows, then long-polls and turns each batch into local changes plus at most one reload. The
 * queue id and last event id are the loop's position; an empty queue id makes the next round
 * register again. Failures inside a round end up in one place after the try block, which
 * re-registers, gives up or pauses and retries. The hub may be destroyed or stopped during a wait,
 * so its coroutines test a guarded pointer before touching members again.
 */
#include "core/live_chats.h"

#include "core/desktop_alerts.h"
#include "core/draft_uploads.h"
#include "core/json_fields.h"
#include "core/session.h"

#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <vector>

namespace pellix {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

}  // namespace

LiveChats::LiveChats(ZulipSession& session, DesktopAlerts* alerts, QObject* parent)
    : QObject(parent),
      _session(&session),
      _alerts(alerts),
      _history(std::make_shared<ServerHistory>(
          session.userId().value_or(0), session.realm() ? std::optional<QUrl>(session.realm()->origin) : std::nullopt)),
      _catalog(std::make_unique<ChannelCatalog>(session)),
      _avatars(std::make_unique<AvatarBook>(session)) {}

LiveChats::~LiveChats() = default;

QString LiveChats::name() const {
  const auto& full = _session->fullName();
  return full ? *full : QStringLiteral("Пользователь");
}

// Drops the receivers of `changed` only; connections to other signals, such as `destroyed`, stay.
void LiveChats::dispose() { disconnect(this, &LiveChats::changed, nullptr, nullptr); }

void LiveChats::recordFailure(Fault fault) {
  if (_stopped) return;
  // Once expired, the session is over for this hub: a later failure of
  // another kind must not bring it back.
  _expired = _expired || fault == Fault::login || fault == Fault::stale;
  // The first failure also ends the connecting state, so a hub that never reached the server shows
  // as offline.
  _connecting = false;
  _offline = true;
  Q_EMIT changed();
}

void LiveChats::checkActive() const {
  // A session without a user id fails here too, since an empty optional never equals a filled one.
  if (!_live() || _session->userId() != std::optional<qint64>(_history->ownUserId())) throw Fault::stale;
}

void LiveChats::_reloadFavorites() {
  if (_favorites.reload) _favorites.reload();
}

QCoro::Task<> LiveChats::_pause(std::chrono::milliseconds time) {
  if (_wait) return _wait(time);
  return QCoro::sleepFor(time);
}

// --- the loop -------------------------------------------------------------

QCoro::Task<> LiveChats::_register() {
  const bool withAlerts = _alerts != nullptr;
  json fetchTypes = json::array({"realm"});
  json eventTypes = json::array({"message", "update_message", "delete_message", "update_message_flags", "reaction",
                                 "subscription", "stream", "realm_user"});
  if (withAlerts) {
    for (const char* t : {"subscription", "muted_users", "user_topic"}) fetchTypes.push_back(t);
    for (const char* t : {"muted_users", "user_topic"}) eventTypes.push_back(t);
  }
  Form form{{QStringLiteral("apply_markdown"), QStringLiteral("true")},
            {QStringLiteral("client_capabilities"),
             compact(json{{"notification_settings_null", true}, {"empty_topic_name", true}})},
            {QStringLiteral("fetch_event_types"), compact(fetchTypes)}};
  if (withAlerts) form.emplace_back(QStringLiteral("include_subscribers"), QStringLiteral("false"));
  form.emplace_back(QStringLiteral("event_types"), compact(eventTypes));

  QPointer<LiveChats> self(this);
  ApiCall call;
  call.form = std::move(form);
  const json answer = co_await _session->api(QStringLiteral("register"), std::move(call));
  if (!self || _stopped) co_return;

  // Runs once per registration, so the alerts are initialised again whenever a lost queue is
  // replaced.
  if (_alerts) _alerts->initialize(answer);
  if (const json* mib = member(answer, "max_file_upload_size_mib"); mib && mib->is_number()) {
    // The cap is applied while the value is still a double, so a huge number never reaches the
    // integer cast. 25 MiB gives 26214400 bytes, 200 MiB is cut to 104857600, and a negative value
    // gives 0. Without a number in the answer the previous limit stays, whereas the message length
    // below is cleared.
    const double bytes = std::floor(mib->get<double>() * 1024.0 * 1024.0);
    _maxUploadBytes = bytes <= 0 ? 0 : bytes >= kDefaultUploadBytes ? kDefaultUploadBytes : qint64(bytes);
  }
  const json* length = member(answer, "max_message_length");
  _maxMessageLength =
      length && length->is_number_integer() ? std::optional<qint64>(length->get<qint64>()) : std::nullopt;
  const json* queue = member(answer, "queue_id");
  const json* last = member(answer, "last_event_id");
  // Both fields are checked before either is stored, so a malformed answer leaves the queue id
  // empty and the loop registers again.
  if (!queue || !queue->is_string() || !last || !last->is_number_integer()) throw Fault::malformed;
  _queueId = QString::fromStdString(queue->get<std::string>());
  _lastEventId = last->get<qint64>();

  // Loading comes after registration: a change made while the loads run still arrives as an event
  // of the new queue.
  if (_catalog->used()) _catalog->load();
  _reloadFavorites();
  co_await refresh();
}

QCoro::Task<> LiveChats::start() {
  // The flag is never reset, so a second call returns at once and a stopped hub cannot be started
  // again.
  if (_started) co_return;
  _started = true;
  QPointer<LiveChats> self(this);
  ZulipSession* session = _session;

  while (!_stopped && !_expired) {
    // Kept for after the try block, because a catch handler may not contain `co_await` and the
    // retry has to wait.
    std::optional<Fault> failure;
    try {
      if (!_queueId) {
        co_await _register();
        if (!self) co_return;
      }
      if (_stopped || _expired) break;

      // After a failure the windows are reloaded before polling resumes. A reload that leaves the
      // hub offline counts as another failure and leads back to the pause.
      if (_offline) {
        co_await refresh();
        if (!self) co_return;
        if (_offline) throw Fault::unavailable;
      }
      if (_stopped || _expired) break;

      ApiCall poll;
      poll.query = {{QStringLiteral("queue_id"), *_queueId},
                    {QStringLiteral("last_event_id"), QString::number(_lastEventId)}};
      json answer = co_await session->api(QStringLiteral("events"), std::move(poll));
      if (!self || _stopped || _expired) co_return;

      const auto events = answer.find("events");
      if (events == answer.end() || !events->is_array()) throw Fault::malformed;
      // Handling is synchronous; only the final reload waits.
      const BatchFlags flags = _handle(*events);
      if (flags.refresh && !_stopped) {
        co_await refresh(false, flags.thread);
        if (!self) co_return;
      }
    } catch (Fault f) {
      failure = f;
    } catch (...) {
      // Anything that is not a Fault, such as a JSON exception, is treated as a malformed answer
      // and retried, not as the end of the session.
      failure = Fault::malformed;
    }
    if (!failure) continue;
    if (!self || _stopped) co_return;
    // A lost queue is no outage: the hub is not marked offline and registers anew without a pause.
    if (*failure == Fault::queue) {
      _queueId.reset();
      continue;
    }
    recordFailure(*failure);
    if (_expired) break;
    co_await _pause(*failure == Fault::rate ? 30s : 4s);
    if (!self) co_return;
  }
}

LiveChats::BatchFlags LiveChats::_handle(json& events) {
  bool thread = false, refresh = false, directory = false, channel = false;
  std::vector<json*> fresh;  // the new events, moved into the batch once read
  // Copied once, so the whole batch is judged against the same focus and open channel.
  const std::optional<Destination> focus = _focused ? _focused->destination : std::nullopt;
  const std::optional<Channel> opened = _catalog->opened();

  for (json& event : events) {
    if (!event.is_object()) continue;
    const json* id = member(event, "id");
    if (!id || !id->is_number_integer()) throw Fault::malformed;
    // Skips events already handled: with a last id of 7, a batch of 7, 8, 9 processes only 8 and
    // 9.
    if (id->get<qint64>() <= _lastEventId) continue;
    _lastEventId = id->get<qint64>();
    if (_alerts) fresh.push_back(&event);

    const json* type = member(event, "type");
    const std::string kind = type && type->is_string() ? type->get<std::string>() : std::string();

    // Read flags are applied at once so a reload in flight is voided.
    if (kind == "update_message_flags" && isText(member(event, "flag"), "read")) {
      const json* all = member(event, "all");
      const json* messages = member(event, "messages");
      // Only a change that lists its message ids can be applied locally, and it then needs no
      // reload. One for all messages, or without a list, falls through and reloads the windows.
      // Any `op` other than "add" marks the messages unread.
      if (!(all && all->is_boolean() && all->get<bool>()) && messages && messages->is_array()) {
        if (!_stopped) {
          QSet<qint64> ids;
          for (const json& m : *messages)
            if (m.is_number_integer()) ids.insert(m.get<qint64>());
          applyRead(ids, isText(member(event, "op"), "add"));
        }
        continue;
      }
    }

    if (kind == "message") {
      const json* message = member(event, "message");
      if (message && message->is_object() && focus) {
        const json* msgType = member(*message, "type");
        if (focus->isDirect()) {
          // Any direct message reloads a focused direct conversation; the participants are not
          // compared. For a topic, the channel id must match and the name may differ in case, so
          // "Lunch" matches "lunch".
          thread = thread || isText(msgType, "private");
        } else {
          const json* stream = member(*message, "stream_id");
          const json* subject = member(*message, "subject");
          if (stream && stream->is_number_integer() && stream->get<qint64>() == *focus->streamId() && subject &&
              subject->is_string() &&
              QString::fromStdString(subject->get<std::string>()).toLower() == focus->topic()->toLower())
            thread = true;
        }
      }
      if (message && message->is_object() && opened) {
        const json* stream = member(*message, "stream_id");
        if (stream && stream->is_number_integer() && stream->get<qint64>() == opened->id) channel = true;
      }
    }
    if (kind == "reaction" || kind == "update_message_flags" || kind == "update_message" || kind == "delete_message" ||
        kind == "subscription" || kind == "stream")
      thread = true;
    // Unknown or missing types reload too; only heartbeats and the read changes handled above do
    // not.
    if (kind != "heartbeat") refresh = true;
    if (kind == "subscription" || kind == "stream") directory = true;
    if (kind == "update_message" || kind == "delete_message") channel = true;

    if (kind == "realm_user") {
      const json* person = member(event, "person");
      const json* user = person ? member(*person, "user_id") : nullptr;
      if (user && user->is_number_integer()) {
        const json* avatar = member(*person, "avatar_url");
        // A removed user without an avatar field is registered with JSON null; other profile
        // changes are ignored.
        if (avatar || isText(member(event, "op"), "remove"))
          _avatars->registerAvatar(user->get<qint64>(), avatar ? *avatar : json());
      }
    }
  }

  if (_alerts && _live()) {
    // The events are moved out only now because the loop above reads them in place; the caller's
    // array holds nulls there afterwards.
    json batch = json::array();
    for (json* event : fresh) batch.push_back(std::move(*event));
    _alerts->events(batch);
  }
  if (!_stopped && _catalog->used() && (directory || (channel && _catalog->opened()))) _catalog->load(directory);
  if (thread) _reloadFavorites();
  return {refresh, thread};
}

// --- stop -----------------------------------------------------------------

QCoro::Task<> LiveChats::_deleteQueue(QString queueId) {
  // The id is taken by value since this request may outlast `stop`, which waits for it only
  // briefly.
  ApiCall call;
  call.query = {{QStringLiteral("queue_id"), std::move(queueId)}};
  call.remove = true;
  co_await _session->api(QStringLiteral("events"), std::move(call));
}

QCoro::Task<> LiveChats::stop() {
  if (_stopped) co_return;
  // Set before anything is awaited, so a poll or pause that ends meanwhile leaves the loop. A
  // second `stop` returns immediately, without waiting for the first.
  _stopped = true;
  if (_alerts) _alerts->stop();
  if (_favorites.hide) _favorites.hide();
  _catalog->dispose();
  _avatars->close();

  QPointer<LiveChats> self(this);
  // Every composer closes its attachments; they run side by side.
  std::vector<QCoro::Task<>> closing;
  // Tasks start when created, so all closings are under way before the first is awaited: ones of
  // 1, 2 and 3 seconds take about 3 together. Errors are swallowed so that one failed closing does
  // not keep the rest from being awaited.
  for (const ConversationPtr& c : _history->conversations()) closing.push_back(c->uploads().close());
  for (QCoro::Task<>& t : closing) {
    try {
      co_await std::move(t);
    } catch (...) {
    }
  }
  if (!self) co_return;

  if (_queueId && _session->userId()) {
    // The server drops an idle queue by itself; do not hold the close up.
    Flight<> removal = Flight<>::run(_deleteQueue(*_queueId));
    // The result is ignored: whether the removal succeeds, fails or passes two seconds, `stop`
    // completes.
    QCoro::Task<bool> removing = within(removal, 2s, _wait);
    co_await std::move(removing);
  }
}

}  // namespace pellix
