/*
 * Lists starred messages and runs their paging, opening and unstarring. Every change of input ends
 * in _refresh, which re-arms the paging and then signals only the property groups that moved. Rows
 * come from the live favorites or, without them, from the book. Unstarring is asynchronous: an id
 * stays in the busy set until the callback finishes, and the row itself leaves only when the
 * source stops returning the item.
 */
#include "favorites_pane.h"

#include "snack_bars.h"

#include <QVariantMap>

namespace pellix::screens {

// Text of white space alone counts as none; other text is returned untrimmed.
QString favoriteText(const Entry& entry) {
  if (!entry.text.trimmed().isEmpty()) return entry.text;
  if (entry.attachment) return attachmentName(*entry.attachment);
  return QStringLiteral("Вложение");
}

QString favoriteHeading(const Conversation& chat) {
  if (chat.channel) return QStringLiteral("# ") + *chat.channel + QStringLiteral("  ·  ") + chat.title;
  return chat.title;
}

FavoritesPane::FavoritesPane(ChatBook* book, Favorites* favorites, LiveChats* live, Open onOpen, Unstar onUnstar,
                             SnackBars* snackBars, QObject* parent)
    : QObject(parent),
      _favorites(favorites),
      _book(book),
      _onOpen(std::move(onOpen)),
      _onUnstar(std::move(onUnstar)),
      _snackBars(snackBars),
      _paging(new LazyScroll(this)) {
  // The favorites notify through their hub.
  if (live) connect(live, &LiveChats::changed, this, &FavoritesPane::_refresh);
  // Needs the paging object made above. It also fills both property groups, so later refreshes
  // compare against real values.
  _refresh();
}

void FavoritesPane::_refresh() {
  // Goes first, so that handlers of the signals below find the paging already matching the new
  // items.
  _syncPaging();
  if (_rowsGroup.update(rows(), empty())) Q_EMIT rowsChanged();
  if (_footer.update(footer(), canPage(), more())) Q_EMIT footerChanged();
}

void FavoritesPane::_syncPaging() {
  std::function<void()> next;
  // Without a page to ask for, the function stays empty and the wrapper gets no action.
  if (canPage()) next = [this] { nextPage(); };
  _paging->update(static_cast<int>(items().size()), std::move(next), QVariant(), false);
}

void FavoritesPane::setOnline(bool online) {
  if (_online == online) return;
  _online = online;
  _refresh();
}

void FavoritesPane::setSelectedId(std::optional<qint64> id) {
  if (_selectedId == id) return;
  _selectedId = id;
  _refresh();
}

// The book's conversations keep their order, and the entries of each are walked from last to
// first. Each item holds its own copy of the entry.
QList<FavoritesPane::Item> FavoritesPane::items() const {
  if (_favorites) return _favorites->items();
  QList<Item> out;
  if (!_book) return out;
  for (const ConversationPtr& chat : _book->chats)
    for (auto it = chat->entries.crbegin(); it != chat->entries.crend(); ++it)
      if (it->starred) out.push_back(Item{chat, *it});
  return out;
}

QVariantList FavoritesPane::rows() const {
  QVariantList out;
  for (const Item& item : items()) {
    const qint64 id = item.entry.id;
    out.push_back(QVariantMap{{QStringLiteral("id"), id},
                              {QStringLiteral("heading"), favoriteHeading(*item.chat)},
                              {QStringLiteral("author"), item.entry.author},
                              {QStringLiteral("time"), item.entry.time},
                              {QStringLiteral("text"), favoriteText(item.entry)},
                              {QStringLiteral("selected"), _selectedId == id},
                              {QStringLiteral("busy"), _removing.contains(id)}});
  }
  return out;
}

// No items while loading or after a failure does not count as empty, so the footer can show its
// progress or retry state instead.
bool FavoritesPane::empty() const {
  const bool waiting = _favorites && (_favorites->loading() || _favorites->failed());
  return items().isEmpty() && !waiting;
}

// The order of the checks matters: a failed list that still has more must offer the retry, not a
// loading sign. With more to come and no load running, it already says loading, as the next page
// is expected.
QString FavoritesPane::footer() const {
  if (!_favorites || empty()) return QString();
  if (_favorites->loading()) return QStringLiteral("loading");
  if (_favorites->failed()) return QStringLiteral("retry");
  if (_favorites->more()) return QStringLiteral("loading");
  return QString();
}

bool FavoritesPane::canPage() const {
  return _online && _favorites && _favorites->more() && !_favorites->loading() && !_favorites->failed();
}

// With 0 items it asks for a first load, with 40 for a continuation. Repeated calls at 40 do
// nothing until the count differs or a retry clears the mark.
void FavoritesPane::nextPage() {
  if (!canPage()) return;
  const qsizetype count = _favorites->items().size();
  if (_requestedAt == count) return;  // once per count
  // Set before loading, so a call that comes back here during the load stops at the check above.
  _requestedAt = count;
  _favorites->load(count > 0);
}

void FavoritesPane::retry() {
  // The next-page action is absent while the list has failed, so the retry
  // goes to the loader itself.
  if (!_favorites || _favorites->loading()) return;
  // Lets nextPage ask again at the same count after the failed attempt.
  _requestedAt.reset();
  _favorites->load(!_favorites->items().isEmpty());
}

std::optional<FavoritesPane::Item> FavoritesPane::_find(qint64 id) const {
  for (const Item& item : items())
    if (item.entry.id == id) return item;
  return std::nullopt;
}

void FavoritesPane::open(qint64 id) {
  if (auto item = _find(id); item && _onOpen) _onOpen(*item);
}

// The id is marked busy before the callback starts, so a second tap on the same star is ignored.
// The returned task can be dropped, since a QCoro task starts at once and runs on without its
// handle.
void FavoritesPane::unstar(qint64 id) {
  if (_removing.contains(id) || !_onUnstar) return;
  auto item = _find(id);
  if (!item) return;
  _removing.insert(id);
  _refresh();
  _unstar(*item);
}

QCoro::Task<> FavoritesPane::_unstar(Item item) {
  // The pane may be destroyed while the callback is awaited, so it is checked before its members
  // are used again.
  QPointer<FavoritesPane> self(this);
  const qint64 id = item.entry.id;
  bool failed = false;
  try {
    co_await self->_onUnstar(item);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed && self->_snackBars)
    self->_snackBars->show(QStringLiteral("Не удалось убрать из избранного. Повторите попытку."), kNoticeMs);
  // Runs after success and failure alike; otherwise a failed row would stay busy and could not be
  // tried again.
  self->_removing.remove(id);
  self->_refresh();
}

void FavoritesPane::setScrollPosition(double y) {
  if (qFuzzyCompare(_scroll, y)) return;
  _scroll = y;
  Q_EMIT scrollChanged();
}

}  // namespace pellix::screens
