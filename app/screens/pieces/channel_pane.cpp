/*
 * Turns the channel catalog into what a side pane shows: the list of channels or, once one is
 * opened, the list of its topics, both filtered by the search text. The catalog holds the loaded
 * data and the opened channel, while the pane adds the search and the selection. A change to any
 * of these leads to _publish, which recomputes the shown values from scratch and signals just the
 * groups that differ. User actions go to the catalog or, for a topic, to the callback given at
 * construction.
 */
#include "channel_pane.h"

#include "faces.h"

#include <QVariantMap>

namespace pellix::screens {

QString untitledTopic() { return QStringLiteral("Без темы"); }

ChannelPane::ChannelPane(ChannelCatalog& catalog, OpenTopic onOpenTopic, QObject* parent)
    : QObject(parent), _catalog(&catalog), _onOpenTopic(std::move(onOpenTopic)) {
  connect(&catalog, &ChannelCatalog::changed, this, &ChannelPane::_publish);
  // Fills the groups with the starting values, so that later updates have something to compare
  // with.
  _publish();
}

// Code that changes the search or the selection must end here, as the getters compute their values
// on demand and signal nothing themselves.
void ChannelPane::_publish() {
  if (_searchGroup.update(search())) Q_EMIT searchChanged();
  if (_header.update(inChannel(), title(), topicCount(), hint())) Q_EMIT headerChanged();
  if (_status.update(loading(), retryText(), emptyText())) Q_EMIT statusChanged();
  if (_rows.update(rows(), listKey(), selectedKey())) Q_EMIT rowsChanged();
}

void ChannelPane::setSelected(std::optional<Destination> selected) {
  const QString before = selectedKey();
  _selected = std::move(selected);
  // A new destination with the same key looks the same in the rows, so it is stored without
  // publishing.
  if (before != selectedKey()) _publish();
}

void ChannelPane::setSearch(const QString& text) {
  if (_search == text) return;
  _search = text;
  _publish();
}

QList<Topic> ChannelPane::_visibleTopics() const {
  QList<Topic> out;
  if (!_catalog) return out;
  const QString needle = _needle();
  for (const Topic& t : _catalog->topics()) {
    const QString shown = t.name.isEmpty() ? untitledTopic() : t.name;
    // Only the name is lowered here, so the needle must already be in lower case. An empty needle
    // matches every topic, and an unnamed topic is found by its placeholder text.
    if (shown.toLower().contains(needle)) out.push_back(t);
  }
  return out;
}

QList<Channel> ChannelPane::_visibleChannels() const {
  QList<Channel> out;
  if (!_catalog) return out;
  const QString needle = _needle();
  for (const Channel& c : _catalog->channels())
    if (c.name.toLower().contains(needle)) out.push_back(c);
  return out;
}

QStringList ChannelPane::visibleTopics() const {
  QStringList out;
  for (const Topic& t : _visibleTopics()) out.push_back(t.name);
  return out;
}

QList<qint64> ChannelPane::visibleChannels() const {
  QList<qint64> out;
  for (const Channel& c : _visibleChannels()) out.push_back(c.id);
  return out;
}

QString ChannelPane::title() const { return inChannel() ? QStringLiteral("# ") + _catalog->opened()->name : QString(); }

// Counts all topics of the channel, not just those that match the search; empty until a load has
// succeeded.
QString ChannelPane::topicCount() const {
  if (!inChannel() || _catalog->loading() || _catalog->failed()) return QString();
  return QString::number(_catalog->topics().size());
}

QString ChannelPane::hint() const {
  return inChannel() ? QStringLiteral("Поиск тем") : QStringLiteral("Поиск каналов");
}

QString ChannelPane::retryText() const {
  if (!_catalog) return QString();
  if (_catalog->failed()) return QStringLiteral("Ошибка загрузки · Повторить");
  if (!inChannel() && _catalog->partial()) return QStringLiteral("Видны только подписки · Повторить");
  return QString();
}

QVariantList ChannelPane::rows() const {
  QVariantList out;
  if (!_catalog) return out;
  if (inChannel()) {
    const qint64 stream = _catalog->opened()->id;
    int index = 0;
    for (const Topic& t : _visibleTopics()) {
      // The key is built from the stored name, which may be empty, and not from the placeholder
      // shown as the label.
      const Destination d(t.name, stream);
      out.push_back(QVariantMap{{QStringLiteral("kind"), QStringLiteral("topic")},
                                {QStringLiteral("key"), d.key()},
                                {QStringLiteral("index"), index++},
                                {QStringLiteral("label"), t.name.isEmpty() ? untitledTopic() : t.name},
                                {QStringLiteral("italic"), t.name.isEmpty()},
                                {QStringLiteral("glyph"), t.name.isEmpty() ? glyphs::bubble : glyphs::forum},
                                {QStringLiteral("selected"), _selected && _selected->key() == d.key()}});
    }
    return out;
  }
  std::optional<bool> section;
  for (const Channel& c : _visibleChannels()) {
    // An empty optional differs from both true and false, so the first channel always gets a
    // heading. Two subscribed channels followed by another one give headings before the first and
    // the third. The catalog must keep each kind together, or a heading and its key would appear
    // twice.
    if (section != c.subscribed) {
      section = c.subscribed;
      out.push_back(QVariantMap{
          {QStringLiteral("kind"), QStringLiteral("heading")},
          {QStringLiteral("key"), QStringLiteral("heading-%1").arg(c.subscribed ? 1 : 0)},
          {QStringLiteral("label"), c.subscribed ? QStringLiteral("Мои каналы") : QStringLiteral("Другие доступные")}});
    }
    out.push_back(QVariantMap{{QStringLiteral("kind"), QStringLiteral("channel")},
                              {QStringLiteral("key"), QStringLiteral("stream-%1").arg(c.id)},
                              {QStringLiteral("id"), c.id},
                              {QStringLiteral("label"), c.name},
                              {QStringLiteral("glyph"), c.isPrivate ? glyphs::lock : glyphs::hash},
                              {QStringLiteral("trailing"), c.pinned ? glyphs::pin : glyphs::chevron}});
  }
  return out;
}

QString ChannelPane::emptyText() const {
  if (!_catalog) return QString();
  const bool empty = inChannel() ? _visibleTopics().isEmpty() : _visibleChannels().isEmpty();
  // An empty list says nothing about the channel until loading has ended well; a failure is
  // reported by retryText instead.
  if (!empty || _catalog->loading() || _catalog->failed()) return QString();
  if (!_needle().isEmpty()) return QStringLiteral("Ничего не найдено");
  return inChannel() ? QStringLiteral("В канале пока нет тем") : QStringLiteral("Нет доступных каналов");
}

// Changes with the opened channel and with the search, but not with letter case or outer blanks:
// channel 7 searched for " Foo " gives "list-7-foo", and the unsearched directory gives
// "list-null-".
QString ChannelPane::listKey() const {
  const QString channel = inChannel() ? QString::number(_catalog->opened()->id) : QStringLiteral("null");
  return QStringLiteral("list-") + channel + u'-' + _search.trimmed().toLower();
}

void ChannelPane::openChannel(qint64 id) {
  if (!_catalog) return;
  for (const Channel& c : _catalog->channels()) {
    if (c.id != id) continue;
    // The directory's search is set aside for back, and the topic list starts unfiltered. This
    // comes before open, so that a publish triggered by the catalog already sees the cleared text.
    _directorySearch = _search;
    _search.clear();
    _catalog->open(c);
    _publish();
    return;
  }
}

// The index counts the filtered topics, as in rows(). With topics A, B and AB and the search "b",
// index 1 opens AB. The range check covers a tap that arrives after the list has shrunk.
void ChannelPane::openTopic(int index) {
  if (!inChannel()) return;
  const QList<Topic> topics = _visibleTopics();
  if (index < 0 || index >= topics.size()) return;
  if (_onOpenTopic) _onOpenTopic(*_catalog->opened(), topics[index].name);
}

void ChannelPane::back() {
  if (!_catalog) return;
  // Restored before the catalog goes back, so the channels are filtered by their own search and
  // not by the one typed for topics.
  _search = _directorySearch;
  _catalog->back();
  _publish();
}

void ChannelPane::retry() {
  if (_catalog) _catalog->load(true);
}

}  // namespace pellix::screens
