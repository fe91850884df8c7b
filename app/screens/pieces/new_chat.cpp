/*
 * Loads people or channels from the server, filters them by name and turns the user's pick into a
 * conversation. Each load takes a new ticket, and a reply counts only while its ticket is the
 * latest, so a slow answer for one list cannot replace the other. A person is answered straight
 * from choose(), while a channel waits in _chosen until create() joins it with a topic. State
 * changes end in _publish(), which recomputes the property groups and signals those that moved.
 */
#include "new_chat.h"

#include "core/avatar_book.h"
#include "core/fault.h"
#include "core/destination.h"
#include "core/live_chats.h"
#include "core/server_history.h"
#include "core/session.h"
#include "graphemes.h"

#include <QVariantMap>

#include <algorithm>

namespace pellix::screens {

namespace {

// A missing or non-string field reads as empty, so an option without a usable name sorts first and
// is listed only while the filter is blank.
QString text(const nlohmann::json& option, const char* field) {
  const auto it = option.find(field);
  return it != option.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts JSON integers only: 12 gives 12, while 12.0 and "12" give nullopt.
std::optional<qint64> number(const nlohmann::json& option, const char* field) {
  const auto it = option.find(field);
  if (it == option.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<qint64>();
}

// Absent counts as false, so _load drops a person without is_active but keeps one without is_bot.
bool isTrue(const nlohmann::json& option, const char* field) {
  const auto it = option.find(field);
  return it != option.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

NewChat::NewChat(LiveChats& live, bool moving, bool forwarding, QObject* parent)
    : RouteModel(parent), _live(&live), _moving(moving), _forwarding(forwarding), _channels(moving) {
  load();
}

void NewChat::setChannels(bool channels) {
  // A move is pinned to channels, the value the constructor took from `moving`.
  if (_moving || _channels == channels) return;
  _channels = channels;
  // Cleared before load(), whose _publish() then reports the empty filter together with the new
  // hint and list.
  _filter.clear();
  load();
}

QString NewChat::title() const {
  if (_chosen) return QStringLiteral("Выберите тему");
  if (_moving) return QStringLiteral("Куда переместить");
  if (_forwarding) return QStringLiteral("Кому переслать");
  return QStringLiteral("Новый чат");
}

void NewChat::setFilter(const QString& text) {
  if (_filter == text) return;
  _filter = text;
  _publish();
}

QString NewChat::filterHint() const {
  return _channels ? QStringLiteral("Найти канал") : QStringLiteral("Найти человека");
}

NewChat::State NewChat::state() const {
  switch (_phase) {
    case Phase::loading:
      return State::Loading;
    case Phase::failed:
      return State::Failed;
    case Phase::done:
      break;
  }
  return visible().empty() ? State::Empty : State::List;
}

void NewChat::_publish() {
  if (_step.update(channels(), title(), choosingTopic(), filterHint(), channelLine())) Q_EMIT stepChanged();
  if (_filterGroup.update(filter())) Q_EMIT filterChanged();
  if (_list.update(state(), rows())) Q_EMIT listChanged();
  if (_topicGroup.update(topic(), canCreate())) Q_EMIT topicChanged();
}

std::vector<nlohmann::json> NewChat::visible() const {
  std::vector<nlohmann::json> out;
  if (_phase != Phase::done) return out;
  // Both sides are lowercased and the needle is trimmed, so " AN " finds "Planning"; a blank
  // filter matches every option.
  const QString needle = _filter.trimmed().toLower();
  const char* field = _channels ? "name" : "full_name";
  for (const nlohmann::json& option : _options)
    if (text(option, field).toLower().contains(needle)) out.push_back(option);
  return out;
}

// Must keep the order and length of visible(), because choose() takes a row's position and looks
// it up there.
QVariantList NewChat::rows() const {
  QVariantList out;
  for (const nlohmann::json& option : visible()) {
    if (_channels)
      out.push_back(QVariantMap{{QStringLiteral("kind"), QStringLiteral("channel")},
                                {QStringLiteral("name"), text(option, "name")},
                                {QStringLiteral("id"), number(option, "stream_id").value_or(0)}});
    else
      out.push_back(QVariantMap{{QStringLiteral("kind"), QStringLiteral("person")},
                                {QStringLiteral("name"), text(option, "full_name")},
                                {QStringLiteral("id"), number(option, "user_id").value_or(0)}});
  }
  return out;
}

QString NewChat::channelLine() const { return _chosen ? QStringLiteral("# ") + text(*_chosen, "name") : QString(); }

void NewChat::setTopic(const QString& value) {
  // Counts graphemes, not code units, so an emoji built from several units uses one of the 60
  // places and is not cut in half.
  const QString limited = graphemeCount(value) > kTopicLimit ? firstGraphemes(value, kTopicLimit) : value;
  if (_topic == limited) {
    // Typing a 61st character at the end of a full topic yields the text already stored.
    // _publish() would see no change then, so the signal is emitted directly.
    if (limited != value) Q_EMIT topicChanged();  // the view puts the kept text back
    return;
  }
  _topic = limited;
  _publish();
}

QString NewChat::createText() const {
  return _moving || _forwarding ? QStringLiteral("Выбрать") : QStringLiteral("Перейти к сообщению");
}

QObject* NewChat::avatars() const { return _live ? &_live->avatars() : nullptr; }

void NewChat::load() {
  const quint64 ticket = ++_ticket;
  _phase = Phase::loading;
  _options.clear();
  ++_loads;
  // Published before the request, since _load runs at once up to its first suspension and could
  // otherwise finish before the loading state is shown.
  _publish();
  _load(ticket, _channels);
}

QCoro::Task<> NewChat::_load(quint64 ticket, bool channels) {
  QPointer<NewChat> self(this);
  QPointer<LiveChats> live = _live;
  if (!live) co_return;
  std::vector<nlohmann::json> options;
  try {
    const nlohmann::json answer =
        co_await live->session().api(channels ? QStringLiteral("users/me/subscriptions") : QStringLiteral("users"));
    // The dialog or the live data may have gone during the wait, or a newer load may have begun;
    // `self` is tested first because the ticket is read through it.
    if (!self || self->_ticket != ticket || !live) co_return;
    const auto list = answer.find(channels ? "subscriptions" : "members");
    if (list == answer.end() || !list->is_array()) throw Fault::unavailable;
    const std::optional<qint64> own = live->session().userId();
    for (const nlohmann::json& option : *list) {
      if (!option.is_object()) continue;
      if (channels) {
        if (!number(option, "stream_id")) continue;
      } else {
        const std::optional<qint64> id = number(option, "user_id");
        // With no own id known, `own` is empty and never equals a present id, so nobody is left
        // out as oneself.
        if (!id || !isTrue(option, "is_active") || isTrue(option, "is_bot") || id == own) continue;
        if (!live->avatars().closed()) {
          const auto url = option.find("avatar_url");
          live->avatars().registerAvatar(*id, url != option.end() ? *url : nlohmann::json());
        }
      }
      options.push_back(option);
    }
  } catch (const Fault& fault) {
    // An expired sign-in ends the live data like every other live request.
    if (live && (fault == Fault::login || fault == Fault::stale)) live->recordFailure(fault);
    // The failure above is recorded even for an outdated load, but only the latest one may change
    // this dialog.
    if (self && self->_ticket == ticket) {
      self->_phase = Phase::failed;
      self->_publish();
    }
    co_return;
  } catch (...) {
    if (self && self->_ticket == ticket) {
      self->_phase = Phase::failed;
      self->_publish();
    }
    co_return;
  }
  const char* field = channels ? "name" : "full_name";
  // Plain code-unit order.
  std::stable_sort(options.begin(), options.end(), [field](const nlohmann::json& a, const nlohmann::json& b) {
    // Compares UTF-16 code units, so case counts: "Zoo" comes before "apple". Equal names keep the
    // server's order through the stable sort.
    return text(a, field) < text(b, field);
  });
  self->_options = std::move(options);
  self->_phase = Phase::done;
  self->_publish();
}

void NewChat::choose(int index) {
  if (!_live) return;
  const std::vector<nlohmann::json> shown = visible();
  if (index < 0 || index >= static_cast<int>(shown.size())) return;
  const nlohmann::json& option = shown[static_cast<size_t>(index)];
  if (_channels) {
    _chosen = option;
    _publish();
    return;
  }
  const qint64 id = number(option, "user_id").value_or(0);
  _answerWith(_live->history().chat(Destination::direct({id}), text(option, "full_name"), std::nullopt));
}

void NewChat::back() {
  if (!_chosen) return;
  // The topic, the filter and the loaded options stay, so the list returns without another
  // request.
  _chosen.reset();
  _publish();
}

void NewChat::create() {
  const QString topic = _topic.trimmed();
  if (!_live || !_chosen || topic.isEmpty()) return;
  const Destination destination(topic, number(*_chosen, "stream_id").value_or(0));
  _answerWith(_live->history().chat(destination, topic, text(*_chosen, "name")));
}

void NewChat::_answerWith(ConversationPtr chat) {
  // The first answer wins: a second tap neither signals nor finishes the route again. Setting
  // _answer before the signal also stops a handler that calls back in.
  if (_answer) return;
  _answer = chat;
  Q_EMIT answered(chat);
  finish(QVariant::fromValue(chat));
}

}  // namespace pellix::screens
