// The channels tab: a searchable directory of channels and, once one is
// opened, a searchable list of its topics. Shows the catalog's state and
// follows its `changed`; choosing a topic goes to the workspace's handler.
#pragma once

#include "core/channel_catalog.h"
#include "core/property_group.h"
#include "core/destination.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::screens {

class ChannelPane : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the workspace")
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
  Q_PROPERTY(bool inChannel READ inChannel NOTIFY headerChanged)
  Q_PROPERTY(QString title READ title NOTIFY headerChanged)
  Q_PROPERTY(QString topicCount READ topicCount NOTIFY headerChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY headerChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
  Q_PROPERTY(QString retryText READ retryText NOTIFY statusChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY statusChanged)
  Q_PROPERTY(QString listKey READ listKey NOTIFY rowsChanged)
  Q_PROPERTY(QString selectedKey READ selectedKey NOTIFY rowsChanged)

 public:
  // Opens a topic of a channel; the name is the server's, possibly empty.
  using OpenTopic = std::function<void(const Channel& channel, const QString& topic)>;

  // The catalog must outlive the pane (the session's live data owns it).
  explicit ChannelPane(ChannelCatalog& catalog, OpenTopic onOpenTopic, QObject* parent = nullptr);

  // The destination open in the thread view, highlighted among topics.
  void setSelected(std::optional<Destination> selected);

  const QString& search() const { return _search; }
  void setSearch(const QString& text);
  bool inChannel() const { return _catalog && _catalog->opened().has_value(); }
  QString title() const;
  QString topicCount() const;
  QString hint() const;
  bool loading() const { return _catalog && _catalog->loading(); }
  QString retryText() const;
  QVariantList rows() const;
  QString emptyText() const;
  // The scroll memory key of the list shown now.
  QString listKey() const;
  QString selectedKey() const { return _selected ? _selected->key() : QString(); }

  // The topic names shown now, and the channel ids shown now (tests).
  QStringList visibleTopics() const;
  QList<qint64> visibleChannels() const;

  // Row taps and buttons.
  Q_INVOKABLE void openChannel(qint64 id);
  Q_INVOKABLE void openTopic(int index);
  Q_INVOKABLE void back();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void clearSearch() { setSearch(QString()); }

  // The list's remembered position under `key`.
  Q_INVOKABLE void saveScroll(const QString& key, double position) { _scroll.insert(key, position); }
  Q_INVOKABLE double scrollFor(const QString& key) const { return _scroll.value(key, 0); }

 Q_SIGNALS:
  void searchChanged();
  // The channel open, its title, topic count and the search hint.
  void headerChanged();
  // Loading, the retry line and the empty text.
  void statusChanged();
  // The rows, the list's scroll key and the highlighted topic.
  void rowsChanged();

 private:
  // Emits the signals of the property groups whose values moved.
  void _publish();
  QString _needle() const { return _search.trimmed().toLower(); }
  QList<Topic> _visibleTopics() const;
  QList<Channel> _visibleChannels() const;

  QPointer<ChannelCatalog> _catalog;
  OpenTopic _onOpenTopic;
  std::optional<Destination> _selected;
  QString _search;
  QString _directorySearch;  // saved while a channel is open
  QHash<QString, double> _scroll;
  PropertyGroup<QString> _searchGroup;
  PropertyGroup<bool, QString, QString, QString> _header;
  PropertyGroup<bool, QString, QString> _status;
  PropertyGroup<QVariantList, QString, QString> _rows;
};

// "Без темы": the name shown for the topic without a name.
QString untitledTopic();

}  // namespace pellix::screens
