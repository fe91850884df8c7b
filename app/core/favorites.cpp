// The starred messages: pages of 50 below an anchor, collected until the
// list holds at least as many as before (or one more when paging older).
#include "core/favorites.h"

#include "core/json_fields.h"
#include "core/live_chats.h"
#include "core/server_history.h"
#include "core/session.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace pellix {

namespace {

using nlohmann::json;

// Missing flags, or flags that are not an array, count as not starred, which makes _load reject
// the whole page.
bool starred(const json& message) {
  const json* flags = member(message, "flags");
  if (!flags || !flags->is_array()) return false;
  return std::any_of(flags->begin(), flags->end(), [](const json& f) { return f.is_string() && f == "starred"; });
}

}  // namespace

Favorites::Favorites(LiveChats& owner, QObject* parent) : QObject(parent), _owner(&owner) {
  QPointer<Favorites> self(this);
  // The first hook reloads only while the list is shown; the second hides and empties it.
  owner.setFavoritesHooks({[self] {
                             if (self && self->_shown) self->load();
                           },
                           [self] {
                             if (self) self->show(false);
                           }});
}

Favorites::~Favorites() {
  // The hub may live on; its hooks must not reach this object any more.
  ++_generation;
  if (_owner) _owner->setFavoritesHooks({});
}

bool Favorites::_ownerLive() const { return _owner && !_owner->stopped() && !_owner->expired(); }

void Favorites::_notify() {
  if (_owner) Q_EMIT _owner->changed();
}

void Favorites::show(bool visible) {
  if (visible) {
    _shown = true;
    load();
    return;
  }
  _shown = false;
  // Makes a load still under way stale: its current() check fails and it ends without refilling
  // the list.
  ++_generation;
  _items.clear();
  _more = false;
  _failed = false;
  _loading = false;
}

QCoro::Task<> Favorites::load(bool older) {
  if (!_shown || !_ownerLive()) return []() -> QCoro::Task<> { co_return; }();
  // An older page is refused during another load, but a plain reload may start at once; its new
  // ticket voids the earlier load.
  if (older && (_loading || !_more)) return []() -> QCoro::Task<> { co_return; }();
  return _load(older);
}

QCoro::Task<> Favorites::_load(bool older) {
  QPointer<Favorites> self(this);
  LiveChats* owner = _owner.data();
  const quint64 ticket = ++_generation;
  _loading = true;
  _failed = false;
  _notify();
  // Checked after the wait, before owner or a member is used: the raw owner pointer may be used
  // only while this holds.
  auto current = [&] { return self && self->_generation == ticket && self->_ownerLive(); };

  std::map<qint64, Item> collected;
  if (older)
    for (const Item& item : _items) collected.emplace(item.entry.id, item);
  // A reload with 120 items shown fetches until it has at least 120 again, three full pages of 50.
  // Paging older starts from those 120 and aims for 121, so one page with a new message is enough.
  // An empty list aims for 1.
  const qsizetype target = older ? _items.size() + 1 : std::max<qsizetype>(_items.size(), 1);
  std::optional<qint64> anchor;
  if (older && !_items.isEmpty()) anchor = _items.last().entry.id;
  bool more = true;

  std::optional<Fault> failure;
  try {
    while (more && static_cast<qsizetype>(collected.size()) < target) {
      Form query = LiveChats::messageQuery(anchor ? QString::number(*anchor) : QStringLiteral("newest"));
      // Overwrites by position, so it depends on the order in which messageQuery builds its
      // fields.
      query[1].second = QStringLiteral("50");
      query.emplace_back(QStringLiteral("narrow"),
                         QString::fromStdString(json::array({{{"operator", "is"}, {"operand", "starred"}}}).dump()));
      ApiCall call;
      call.query = std::move(query);
      const json answer = co_await owner->session().api(QStringLiteral("messages"), std::move(call));
      if (!current()) co_return;
      owner->checkActive();

      const json* messages = member(answer, "messages");
      if (!messages || !messages->is_array()) throw Fault::malformed;
      for (const json& m : *messages) {
        const json* id = member(m, "id");
        // One bad message fails the page before any of it is collected. Ids must lie strictly
        // below the anchor, so with anchor 500 a repeated 500 is refused and paging cannot stand
        // still.
        if (!id || !id->is_number_integer() || id->get<qint64>() <= 0 || (anchor && id->get<qint64>() >= *anchor) ||
            !starred(m)) {
          throw Fault::malformed;
        }
      }

      ServerHistory page(owner->history().ownUserId(), owner->history().realm());
      page.replace(*messages);
      owner->avatars().noteMessages(*messages);
      size_t added = 0;
      for (const ConversationPtr& chat : page.conversations())
        for (const Entry& entry : chat->entries) added += collected.emplace(entry.id, Item{chat, entry}).second;
      // emplace refuses an id already held, so a duplicate, or a message the page's history left
      // out, makes the count fall short: 49 added from 50 fails the load.
      if (added != messages->size()) throw Fault::malformed;

      const json* oldest = member(answer, "found_oldest");
      more = !messages->empty() && !(oldest && oldest->is_boolean() && oldest->get<bool>());
      // Takes the first message as the oldest, so it relies on ascending ids within a page.
      if (more) anchor = messages->front().at("id").get<qint64>();
    }
  } catch (Fault fault) {
    failure = fault;
  } catch (...) {
    // A route's own error ends the load like any failure, or `loading`
    // would stay set and refuse every later page.
    failure = Fault::malformed;
  }
  if (failure) {
    if (!current()) co_return;
    _failed = true;
    // A failed reload empties the list; a failed older page keeps the items and _more, so it can
    // be requested again.
    if (!older) {
      _items.clear();
      _more = false;
    }
    if (*failure == Fault::login || *failure == Fault::stale) owner->recordFailure(*failure);
    _loading = false;
    _notify();
    co_return;
  }

  if (!current()) co_return;
  QList<Item> items;
  items.reserve(static_cast<qsizetype>(collected.size()));
  // The map ascends by id; walking it backwards puts the newest first, which is why the last item
  // serves as the next anchor.
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) items.push_back(it->second);
  _items = std::move(items);
  _more = more;
  _loading = false;
  _notify();
}

}  // namespace pellix
