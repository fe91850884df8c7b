/*
 * Turns batches of server events into desktop alerts and takes them back when messages are read or
 * deleted. connect() creates the object from the host's status, initialize() loads the mute and
 * channel settings, and start() registers for calls from the host; events() then keeps those
 * settings current and posts what passes `_eligible`. The host is given only a random tag, and
 * `_live` maps that tag back to a message id when an alert is opened. Changes from the settings
 * page run one at a time through `_change`. After stop() the object does no further work.
 */
#include "core/desktop_alerts.h"

#include "core/fault.h"
#include "core/json_fields.h"
#include "core/session.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <vector>

namespace pellix {

namespace {

using nlohmann::json;

// The limits are the number of message ids remembered against repeats, the number of alerts
// tracked at once, and the lifetime of an alert's record, ten minutes.
constexpr qsizetype kSeenCap = 2048;
constexpr qsizetype kLiveCap = 64;
constexpr qint64 kAlertSeconds = 600;

const QString kPostFailed = QStringLiteral("Не удалось передать уведомление в Windows.");
const QString kPostRefused = QStringLiteral("Windows не показала уведомление. Проверьте системные настройки.");
const QString kSettingsFailed = QStringLiteral("Не удалось изменить настройки Windows. Повторите попытку.");

// The message ids of a deletion or a read-flag event. Servers send one id in
// "message_id" to clients that do not declare bulk deletion.
std::optional<QSet<qint64>> messageIds(const json& event) {
  // The first key present decides, even if its value is unusable. No result means that the event
  // names no messages in a known form, while an empty set is a valid answer that matches nothing.
  for (const char* key : {"messages", "message_ids"}) {
    const json* v = member(event, key);
    if (!v) continue;
    if (!v->is_array()) return std::nullopt;
    QSet<qint64> ids;
    for (const json& id : *v)
      if (id.is_number_integer()) ids.insert(id.get<qint64>());
    return ids;
  }
  if (const json* v = member(event, "message_id")) {
    if (v->is_number_integer()) return QSet<qint64>{v->get<qint64>()};
    if (v->is_array()) {
      QSet<qint64> ids;
      for (const json& id : *v)
        if (id.is_number_integer()) ids.insert(id.get<qint64>());
      return ids;
    }
  }
  return std::nullopt;
}

// A message waiting for the end of its batch. It holds its own copy of the JSON, because it is
// judged only after all events have been read.
struct Candidate {
  qint64 id;
  json message;
  QSet<QString> flags;
};

}  // namespace

// The setting is kept per route mode, server and user. The trailing slash is removed first, so
// both spellings of an origin give the same key; the user id follows the digest in plain form,
// which keeps two accounts on one server apart.
QString DesktopAlerts::preferenceKey(RouteMode mode, const QUrl& origin, qint64 userId) {
  const QString origin_ = origin.adjusted(QUrl::StripTrailingSlash).toString(QUrl::FullyEncoded);
  const QString scope = QString::fromLatin1(routeModeName(mode).data(), routeModeName(mode).size()) + u':' + origin_;
  const QByteArray digest = QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("pellix.tray.v1.") + QString::fromLatin1(digest) + u'.' + QString::number(userId);
}

QCoro::Task<std::unique_ptr<DesktopAlerts>> DesktopAlerts::connect(QSettings& preferences, ZulipSession& session,
                                                                   std::shared_ptr<DesktopHost> host) {
  // Alerts are optional: without a host, a usable status or a signed-in user the result is null,
  // and callers must expect that.
  if (!host) co_return std::unique_ptr<DesktopAlerts>();
  const DesktopHost::Answer status = co_await host->call(QStringLiteral("status"));
  if (status.kind != DesktopHost::Answer::Kind::value || status.value.typeId() != QMetaType::QVariantMap)
    co_return std::unique_ptr<DesktopAlerts>();
  if (!session.realm() || !session.userId()) co_return std::unique_ptr<DesktopAlerts>();
  const qint64 userId = *session.userId();
  auto alerts = std::make_unique<DesktopAlerts>(
      preferences, userId, preferenceKey(session.mode(), session.realm()->origin, userId), std::move(host));
  // Applied without a signal, since nobody can be listening yet. Host calls arrive only after
  // start().
  alerts->_apply(status.value);
  co_return alerts;
}

DesktopAlerts::DesktopAlerts(QSettings& preferences, qint64 userId, QString preferenceKey,
                             std::shared_ptr<DesktopHost> host)
    : _preferences(&preferences), _userId(userId), _key(std::move(preferenceKey)), _host(std::move(host)) {
  const QVariant stored = _preferences->value(_key);
  // Some QSettings formats give a stored bool back as text, so "true" is accepted as well. A
  // missing value reads as off.
  _enabled = stored.typeId() == QMetaType::Bool ? stored.toBool() : stored.toString() == QLatin1String("true");
}

DesktopAlerts::~DesktopAlerts() {
  // After stop() the handler is already removed; clearing it again could take away one that a
  // later object has set on the same host.
  if (!_stopped && _host) _host->setHandler({});
}

void DesktopAlerts::_apply(const QVariant& status) {
  const QVariantMap map = status.toMap();
  // A missing flag or one of another type counts as false, so each status replaces all three
  // flags.
  auto flag = [&map](const char* key) {
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
  };
  _startup = flag("startup");
  _tray = flag("tray");
  _blocked = flag("blocked");
}

// `_clock`, when set, replaces the system time for expiry.
QDateTime DesktopAlerts::_now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

QString DesktopAlerts::_newTag() const {
  // Three 32-bit words are 12 bytes, which Base64 turns into exactly 16 characters. The tag says
  // nothing about the message it stands for.
  std::array<quint32, 3> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()), 12);
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QList<QString> DesktopAlerts::liveTags() const {
  QList<QString> tags;
  for (const LiveAlert& a : _live) tags.push_back(a.token);
  return tags;
}

// --- registration and batches ---------------------------------------------

void DesktopAlerts::initialize(const json& answer) {
  if (const json* muted = member(answer, "muted_users"); muted && muted->is_array()) _setMuted(*muted);
  // Cleared even if the answer has no such list, so settings from an earlier registration do not
  // linger.
  _subscriptions.clear();
  if (const json* subs = member(answer, "subscriptions")) _subscribe(*subs, false);
  _topics.clear();
  if (const json* topics = member(answer, "user_topics"); topics && topics->is_array())
    for (const json& t : *topics)
      if (t.is_object()) _topic(t);
}

void DesktopAlerts::_setMuted(const json& list) {
  _muted.clear();
  for (const json& m : list)
    if (const auto id = integerOf(m, "id")) _muted.insert(*id);
}

void DesktopAlerts::_topic(const json& event) {
  const auto stream = integerOf(event, "stream_id");
  const auto name = textOf(event, "topic_name");
  const auto policy = integerOf(event, "visibility_policy");
  if (!stream || !name || !policy) return;
  // Topic names are compared without regard to case; `_eligible` lower-cases the subject in the
  // same way, and the two must stay alike.
  const auto key = std::make_pair(*stream, name->toLower());
  // Policy 0 is stored as the absence of an entry, because `_eligible` lets any stored policy
  // other than 1 override a muted channel.
  if (*policy == 0)
    _topics.erase(key);
  else
    _topics[key] = *policy;
}

void DesktopAlerts::_subscribe(const json& list, bool remove) {
  if (!list.is_array()) return;
  for (const json& s : list) {
    const auto stream = integerOf(s, "stream_id");
    if (!stream) continue;
    if (remove) {
      _subscriptions.erase(*stream);
      continue;
    }
    // Only the two settings that `_eligible` reads are kept. The record is replaced as a whole, so
    // a channel added again does not keep old values.
    json settings = json::object();
    for (const char* key : {"is_muted", "desktop_notifications"})
      if (const json* v = member(s, key)) settings[key] = *v;
    _subscriptions[*stream] = std::move(settings);
  }
}

// Works in two passes: the first applies the events in order and collects messages, the second
// posts them. A message that is read or deleted later in the same batch is thus never shown:
// message 7 followed by a read flag for 7 leaves no candidate. A mute that arrives after the
// message in the batch also still counts.
void DesktopAlerts::events(const json& batch) {
  if (_stopped || !batch.is_array()) return;
  std::vector<Candidate> candidates;
  auto drop = [&candidates](const QSet<qint64>& ids) {
    candidates.erase(
        std::remove_if(candidates.begin(), candidates.end(), [&ids](const Candidate& c) { return ids.contains(c.id); }),
        candidates.end());
  };

  for (const json& event : batch) {
    const auto type = textOf(event, "type");
    if (!type) continue;
    if (*type == u"muted_users") {
      if (const json* list = member(event, "muted_users"); list && list->is_array()) _setMuted(*list);
    } else if (*type == u"user_topic") {
      _topic(event);
    } else if (*type == u"subscription") {
      const auto op = textOf(event, "op");
      if (op == u"update") {
        const auto property = textOf(event, "property");
        const auto stream = integerOf(event, "stream_id");
        if (stream && (property == u"is_muted" || property == u"desktop_notifications")) {
          auto it = _subscriptions.find(*stream);
          // Updates for a channel that is not in the table are ignored; only an add event or
          // initialize() creates a record.
          if (it != _subscriptions.end()) {
            const json* value = member(event, "value");
            it->second[property->toStdString()] = value ? *value : json();
          }
        }
      } else if (op == u"add" || op == u"remove") {
        if (const json* subs = member(event, "subscriptions")) _subscribe(*subs, op == u"remove");
      }
    } else if (*type == u"message") {
      // Messages that arrive while alerts are off are not remembered either; settings events above
      // are still applied, so the tables are current when alerts are turned on.
      if (!_enabled) continue;
      const json* message = member(event, "message");
      if (!message || !message->is_object()) continue;
      const auto id = integerOf(*message, "id");
      if (!id || *id <= 0) continue;
      const json* flags = member(event, "flags");
      // The flags may sit beside the message or inside it, and the outer ones win. Without a list
      // it is unknown whether the message has been read, so it is skipped.
      if (!flags) flags = member(*message, "flags");
      if (!flags || !flags->is_array()) continue;
      if (_seen.contains(*id)) continue;
      // Remembered before the message is judged, so a repeated event cannot alert later, even if
      // the first one was muted.
      _seen.insert(*id);
      _seenOrder.push_back(*id);
      // The set answers the lookup and the queue knows the age: with 2,048 ids stored, the next
      // one pushes out the oldest from both.
      while (_seenOrder.size() > static_cast<size_t>(kSeenCap)) {
        _seen.remove(_seenOrder.front());
        _seenOrder.pop_front();
      }
      QSet<QString> flagSet;
      for (const json& f : *flags)
        if (f.is_string()) flagSet.insert(QString::fromStdString(f.get<std::string>()));
      candidates.push_back({*id, *message, std::move(flagSet)});
    } else if (*type == u"delete_message" || (*type == u"update_message_flags" && textOf(event, "flag") == u"read" &&
                                              textOf(event, "op") == u"add")) {
      // Affects the messages collected so far and the alerts already posted; messages later in the
      // batch can still alert.
      if (isTrue(event, "all")) {
        candidates.clear();
        cancel(std::nullopt);
        continue;
      }
      if (const auto ids = messageIds(event)) {
        // The ids may belong to messages still waiting in this batch or to alerts from earlier
        // ones, so both places are cleared.
        drop(*ids);
        cancel(*ids);
      }
    }
  }

  for (const Candidate& c : candidates) {
    // Checked for each candidate because the `_suppress` callback runs outside code that may stop
    // this object.
    if (_stopped) return;
    if (!_eligible(c.message, c.flags)) continue;
    // Asked last, and only about messages that would otherwise be shown.
    if (_suppress && _suppress(c.message)) continue;
    _post(c.id);
  }
}

// The order of the checks is the rule: own messages, muted senders and read or historical messages
// never alert, and a direct message then always does. The rest concerns channel messages, which
// must have a channel id and a subject.
bool DesktopAlerts::_eligible(const json& message, const QSet<QString>& flags) const {
  const auto sender = integerOf(message, "sender_id");
  if (!sender || *sender == _userId) return false;
  if (_muted.contains(*sender)) return false;
  if (flags.contains(QStringLiteral("read")) || flags.contains(QStringLiteral("historical"))) return false;
  const auto type = textOf(message, "type");
  if (type == u"private") return true;
  const auto stream = integerOf(message, "stream_id");
  const auto subject = textOf(message, "subject");
  if (type != u"stream" || !stream || !subject) return false;

  const auto policy = _topics.find(std::make_pair(*stream, subject->toLower()));
  const auto sub = _subscriptions.find(*stream);
  // Topic policy 1 silences even a mention. Any other stored policy lifts the channel's mute: in a
  // muted channel a topic with policy 2 alerts on a mention, while a topic without a policy does
  // not.
  if (policy != _topics.end() && policy->second == 1) return false;
  if (policy == _topics.end() && sub != _subscriptions.end() && isTrue(sub->second, "is_muted")) return false;
  if (flags.contains(QStringLiteral("mentioned"))) return true;
  // Without a mention the channel itself must have desktop notifications turned on; a channel that
  // is not in the table stays silent.
  return sub != _subscriptions.end() && isTrue(sub->second, "desktop_notifications");
}

// --- toasts ---------------------------------------------------------------

void DesktopAlerts::_removeLive(const QString& tag) {
  _live.removeIf([&tag](const LiveAlert& a) { return a.token == tag; });
}

void DesktopAlerts::_dismiss(const QString& tag) {
  // The reply is not awaited: the record is handled on this side whether or not the host succeeds.
  if (_host) _host->call(QStringLiteral("dismiss"), tag);
}

void DesktopAlerts::_dismissAll() {
  // An empty argument in place of a tag stands for all alerts.
  if (_host) _host->call(QStringLiteral("dismiss"), QVariant());
}

// Posts one alert; id 0 marks the test alert from the settings page, which belongs to no message.
QCoro::Task<> DesktopAlerts::_post(qint64 id) {
  if (_stopped || !_enabled || !_host) co_return;
  const QDateTime now = _now();
  _live.removeIf([&now](const LiveAlert& a) { return a.expires < now; });
  // Each call adds at most one record, so removing one is enough to keep the list at 64. The front
  // is the oldest, because records are only appended.
  if (_live.size() >= kLiveCap) {
    const QString oldest = _live.front().token;
    _live.pop_front();
    _dismiss(oldest);
  }
  const QString tag = _newTag();
  // Recorded before the host is asked, so that a cancel or an "opened" call arriving during the
  // wait finds the tag.
  _live.push_back({now.addSecs(kAlertSeconds), id, tag});

  QPointer<DesktopAlerts> self(this);
  // A local reference keeps the host alive until the reply, even if this object is destroyed
  // meanwhile.
  std::shared_ptr<DesktopHost> host = _host;
  const DesktopHost::Answer answer = co_await host->call(QStringLiteral("show"), tag);
  if (!self || _stopped) co_return;
  // The record may have been cancelled or opened during the wait. A late success is then ignored,
  // while a failed host call is still reported.
  const bool live = std::any_of(_live.begin(), _live.end(), [&tag](const LiveAlert& a) { return a.token == tag; });
  if (answer.kind != DesktopHost::Answer::Kind::value) {
    _removeLive(tag);
    _error = kPostFailed;
  } else if (!live) {
    co_return;
  } else if (answer.value.typeId() != QMetaType::Bool || !answer.value.toBool()) {
    // The host answered but did not show the alert. Its record must go, or it would take up a
    // place until it expires.
    _removeLive(tag);
    _error = kPostRefused;
  } else if (id == 0) {
    _testStatus = QStringLiteral("sent");
  }
  if (id == 0 || _error) Q_EMIT changed();
}

void DesktopAlerts::cancel(std::optional<QSet<qint64>> ids) {
  if (_stopped) return;
  // The tags are copied first because `_removeLive` changes the list being searched.
  QList<QString> gone;
  // No id set means every message. The test alert, id 0, is never cancelled by message events.
  for (const LiveAlert& a : std::as_const(_live))
    if (a.id != 0 && (!ids || ids->contains(a.id))) gone.push_back(a.token);
  for (const QString& tag : gone) {
    _removeLive(tag);
    _dismiss(tag);
  }
}

// --- host calls and life cycle --------------------------------------------

void DesktopAlerts::start() {
  if (_stopped || !_host) return;
  QPointer<DesktopAlerts> self(this);
  // The host may call after this object is gone, so the handler holds a guarded pointer and then
  // reports the call as not handled.
  _host->setHandler([self](const QString& method, const QVariant& argument) {
    if (!self) return false;
    return self->_onHost(method, argument);
  });
}

bool DesktopAlerts::_onHost(const QString& method, const QVariant& argument) {
  if (method == u"opened") {
    if (_stopped) return true;
    const QString tag = argument.toString();
    const auto it = std::find_if(_live.begin(), _live.end(), [&tag](const LiveAlert& a) { return a.token == tag; });
    // An unknown tag belongs to an alert that was cancelled, has expired or was opened before. The
    // call still counts as handled.
    if (it == _live.end()) return true;
    // Copied before the erase, which invalidates the iterator. Removing the record lets each alert
    // open only once.
    const LiveAlert record = *it;
    _live.erase(it);
    if (_enabled) {
      // Stored before the callback runs, so the callback can read it; without a callback it stays
      // pending.
      _pendingOpen = record;
      if (_openCallback) _openCallback();
    }
    return true;
  }
  if (method == u"changed") {
    if (!_stopped) refresh();
    return true;
  }
  return false;
}

QCoro::Task<> DesktopAlerts::refresh() {
  if (_stopped || !_host) co_return;
  QPointer<DesktopAlerts> self(this);
  std::shared_ptr<DesktopHost> host = _host;
  const DesktopHost::Answer answer = co_await host->call(QStringLiteral("status"));
  // `self` comes first: if the object is gone, reading `_stopped` would touch freed memory.
  if (!self || _stopped) co_return;
  // An unusable reply leaves the last known flags in place.
  if (answer.kind != DesktopHost::Answer::Kind::value || answer.value.typeId() != QMetaType::QVariantMap) co_return;
  _apply(answer.value);
  Q_EMIT changed();
}

// Final: nothing sets `_stopped` back. The flag goes up first, so replies still on their way find
// it and change nothing.
void DesktopAlerts::stop() {
  if (_stopped) return;
  _stopped = true;
  if (_host) _host->setHandler({});
  _pendingOpen.reset();
  // Dropping the callbacks also releases whatever they hold.
  _openCallback = {};
  _suppress = {};
  _live.clear();
  _dismissAll();
}

void DesktopAlerts::dispose() {
  stop();
  disconnect(this, &DesktopAlerts::changed, nullptr, nullptr);
}

void DesktopAlerts::confirmTest() {
  _testStatus = QStringLiteral("received");
  Q_EMIT changed();
}

// --- settings actions -----------------------------------------------------

QCoro::Task<> DesktopAlerts::_change(std::function<QCoro::Task<>()> action) {
  // A second action during a running one is dropped, not queued.
  if (_stopped || _busy) co_return;
  _busy = true;
  // Cleared before the action, so an error that `_post` records during a test is still there at
  // the end.
  _error.reset();
  Q_EMIT changed();
  QPointer<DesktopAlerts> self(this);
  bool failed = false;
  try {
    // `action` is a by-value parameter and lives in this coroutine's frame, so its captures last
    // until the awaited task ends.
    co_await action();
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) _error = kSettingsFailed;
  _busy = false;
  // The busy flag is already down when listeners are told, so they can start the next action from
  // the signal.
  if (!_stopped) Q_EMIT changed();
}

QCoro::Task<> DesktopAlerts::_store(bool value) {
  _preferences->setValue(_key, value);
  // sync() writes at once, so a storage failure shows in status() here. `_enabled` changes only
  // after that check and keeps its old value on failure.
  _preferences->sync();
  if (_preferences->status() != QSettings::NoError) throw Fault::storage;
  if (_stopped) co_return;
  _enabled = value;
  // Turning alerts off also withdraws those on screen and forgets an opening not yet taken up.
  if (!value) {
    _pendingOpen.reset();
    _testStatus.reset();
    _live.clear();
    _dismissAll();
  }
}

QCoro::Task<> DesktopAlerts::setEnabled(bool value) {
  return _change([this, value]() { return _store(value); });
}

namespace {

// An error reply and a missing method both become an exception, which `_change` turns into the
// settings message. As a free function it keeps its own host reference in the coroutine frame.
QCoro::Task<> hostCall(std::shared_ptr<DesktopHost> host, QString method, QVariant argument) {
  if (!host) throw Fault::unavailable;
  const DesktopHost::Answer answer = co_await host->call(std::move(method), std::move(argument));
  if (answer.kind != DesktopHost::Answer::Kind::value) throw Fault::unavailable;
}

QCoro::Task<> startupAction(QPointer<DesktopAlerts> self, std::shared_ptr<DesktopHost> host, bool value) {
  co_await hostCall(host, QStringLiteral("startup"), value);
  // The flag is read back from the host and not assumed from `value`, since the system may have
  // kept another setting.
  if (self) co_await self->refresh();
}

QCoro::Task<> testAction(QPointer<DesktopAlerts> self, std::function<QCoro::Task<>()> post) {
  // With alerts off nothing is posted, and an earlier test status stays as it is.
  if (!self || !self->enabled()) co_return;
  co_await post();
}

}  // namespace

QCoro::Task<> DesktopAlerts::setStartup(bool value) {
  QPointer<DesktopAlerts> self(this);
  std::shared_ptr<DesktopHost> host = _host;
  return _change([self, host, value]() { return startupAction(self, host, value); });
}

QCoro::Task<> DesktopAlerts::settings() {
  std::shared_ptr<DesktopHost> host = _host;
  return _change([host]() { return hostCall(host, QStringLiteral("settings"), QVariant()); });
}

QCoro::Task<> DesktopAlerts::test() {
  QPointer<DesktopAlerts> self(this);
  return _change([this, self]() {
    return testAction(self, [this]() {
      // The old result is cleared first. `_post` sets "sent" once the host has shown the alert,
      // and confirmTest() later changes it to "received".
      _testStatus.reset();
      return _post(0);
    });
  });
}

}  // namespace pellix
