/*
 * Loads the channel directory and the opened channel's topics from the session's JSON answers into
 * plain lists. load() takes a new generation number as its ticket and compares it after each
 * request; open() starts such a load, while back() and dispose() raise the number themselves, so
 * an older load ends without storing its results. The parsing helpers throw Fault::malformed on
 * answers of the wrong shape, and load() turns failures into flags. A load signals when it starts
 * and, if it is still current, when it ends.
 */
#include "core/channel_catalog.h"

#include "core/fault.h"
#include "core/json_fields.h"
#include "core/session.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <map>

namespace pellix {

namespace {

using nlohmann::json;

// The result refers into `answer`, so the answer must outlive it.
const json& listOf(const json& answer, const char* key) {
  if (!answer.is_object() || !answer.contains(key) || !answer[key].is_array()) throw Fault::malformed;
  return answer[key];
}

// Adds the channels of one list; the first record for an id wins, so a
// subscribed channel stays subscribed when the list of all channels has it too.
void collect(const json& list, bool subscribed, std::map<qint64, Channel>& into) {
  for (const json& item : list) {
    if (!item.is_object()) continue;
    // Archived channels are skipped before the id and name are checked, so a malformed archived
    // record does not fail the list; a malformed active one does.
    if (isTrue(item, "is_archived") || isTrue(item, "deactivated")) continue;
    const auto id = item.find("stream_id");
    const auto name = item.find("name");
    if (id == item.end() || !id->is_number_integer() || name == item.end() || !name->is_string())
      throw Fault::malformed;
    const qint64 streamId = id->get<qint64>();
    if (into.count(streamId)) continue;
    Channel c;
    c.id = streamId;
    c.name = QString::fromStdString(name->get<std::string>());
    c.subscribed = subscribed;
    c.isPrivate = isTrue(item, "invite_only");
    // Pinning is a property of a subscription; other channels are never pinned.
    c.pinned = subscribed && isTrue(item, "pin_to_top");
    into.emplace(streamId, std::move(c));
  }
}

// The map hands the channels over in id order and the sort is stable, so channels equal in all
// three comparisons stay ascending by id. A pinned "zeta" comes before an unpinned "alpha" when
// the user is subscribed to both.
QList<Channel> ordered(std::map<qint64, Channel> byId) {
  QList<Channel> out;
  out.reserve(static_cast<qsizetype>(byId.size()));
  for (auto& [id, c] : byId) out.push_back(std::move(c));
  std::stable_sort(out.begin(), out.end(), [](const Channel& a, const Channel& b) {
    if (a.subscribed != b.subscribed) return a.subscribed;
    if (a.pinned != b.pinned) return a.pinned;
    return a.name.toLower() < b.name.toLower();
  });
  return out;
}

// Topics whose names differ only in letter case are one topic: the spelling
// and id of the newest one stand for it.
QList<Topic> mergedTopics(const json& list) {
  // Keyed by the lower-cased name: "Release" with max_id 40 and "release" with max_id 55 give one
  // topic, spelled "release", with lastId 55.
  QHash<QString, Topic> byKey;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    const auto name = item.find("name");
    const auto maxId = item.find("max_id");
    if (name == item.end() || !name->is_string() || maxId == item.end() || !maxId->is_number_integer())
      throw Fault::malformed;
    Topic t{maxId->get<qint64>(), QString::fromStdString(name->get<std::string>())};
    const QString key = t.name.toLower();
    auto it = byKey.find(key);
    if (it == byKey.end() || it->lastId < t.lastId) byKey.insert(key, std::move(t));
  }
  QList<Topic> out = byKey.values();
  // The hash has no defined order, so the name breaks ties between equal ids and keeps the result
  // repeatable.
  std::sort(out.begin(), out.end(), [](const Topic& a, const Topic& b) {
    if (a.lastId != b.lastId) return a.lastId > b.lastId;
    return a.name < b.name;
  });
  return out;
}

}  // namespace

ChannelCatalog::ChannelCatalog(ZulipSession& session, QObject* parent) : QObject(parent), _session(&session) {}

QCoro::Task<> ChannelCatalog::open(Channel channel) {
  // Set before load() emits its first signal, so listeners see the new channel with an empty topic
  // list, not the topics of the previous one.
  _opened = std::move(channel);
  _topics.clear();
  return load(false);
}

void ChannelCatalog::back() {
  // The running load now fails its ticket check and never reaches its own cleanup, so the loading
  // and failed flags are reset here.
  ++_generation;
  _opened.reset();
  _topics.clear();
  _failed = false;
  _loading = false;
  Q_EMIT changed();
}

void ChannelCatalog::dispose() {
  _disposed = true;
  ++_generation;
  disconnect(this, &ChannelCatalog::changed, nullptr, nullptr);
}

QCoro::Task<> ChannelCatalog::load(bool directory) {
  if (_disposed) co_return;
  _used = true;
  const quint64 ticket = ++_generation;
  _loading = true;
  _failed = false;
  Q_EMIT changed();

  // After a co_await the catalog may be destroyed; `self` has to be tested before `_current` or
  // any other member is touched.
  QPointer<ChannelCatalog> self(this);
  ZulipSession* session = _session;
  try {
    if (directory) {
      const json subscriptions = co_await session->api(QStringLiteral("users/me/subscriptions"));
      if (!self || !_current(ticket)) co_return;
      std::map<qint64, Channel> byId;
      collect(listOf(subscriptions, "subscriptions"), true, byId);

      bool partial = false;
      try {
        ApiCall call;
        call.query = {{QStringLiteral("include_can_access_content"), QStringLiteral("true")}};
        const json streams = co_await session->api(QStringLiteral("streams"), std::move(call));
        if (!self || !_current(ticket)) co_return;
        collect(listOf(streams, "streams"), false, byId);
      } catch (Fault f) {
        // These two faults go to the outer handler and fail the whole load; other faults only mark
        // the directory as partial.
        if (f == Fault::login || f == Fault::stale) throw;
        if (!self || !_current(ticket)) co_return;
        partial = true;
      }

      _partial = partial;
      // Replaced only after both requests have ended, so the earlier list stays in place while
      // loading and after a failed subscription request.
      _channels = ordered(std::move(byId));
      if (_opened) {
        // The opened channel takes over its fresh record. If it is no longer listed it is closed,
        // and the topic request below is skipped.
        const qint64 id = _opened->id;
        const auto fresh =
            std::find_if(_channels.begin(), _channels.end(), [id](const Channel& c) { return c.id == id; });
        if (fresh != _channels.end()) {
          _opened = *fresh;
        } else {
          _opened.reset();
          _topics.clear();
        }
      }
    }

    if (_opened) {
      ApiCall call;
      call.query = {{QStringLiteral("allow_empty_topic_name"), QStringLiteral("true")}};
      const QString path = QStringLiteral("users/me/%1/topics").arg(_opened->id);
      const json answer = co_await session->api(path, std::move(call));
      if (!self || !_current(ticket)) co_return;
      _topics = mergedTopics(listOf(answer, "topics"));
    }
  } catch (...) {
    // The failure of a superseded load must not mark the newer one as failed.
    if (!self || !_current(ticket)) co_return;
    _failed = true;
  }

  if (!self || !_current(ticket)) co_return;
  _loading = false;
  Q_EMIT changed();
}

}  // namespace pellix
