// The conversation list of the chats, channels (demo) and inbox tabs: the
// workspace's book filtered by the search text and the filter kind, one row
// per conversation with its last message, draft, time and unread count, and
// a paging footer that asks the hub for older messages near the end. It
// keeps no state of its own: search, chip and tab live in the workspace.
#pragma once

#include "core/conversation.h"
#include "core/property_group.h"
#include "lazy_scroll.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class Workspace;

class ConversationList : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the workspace")
  Q_PROPERTY(QString search READ search NOTIFY filterChanged)
  Q_PROPERTY(QString searchHint READ searchHint NOTIFY filterChanged)
  Q_PROPERTY(bool showChips READ showChips NOTIFY filterChanged)
  Q_PROPERTY(QStringList chips READ chips CONSTANT)
  Q_PROPERTY(pellix::screens::ConversationList::Chip chip READ chip NOTIFY filterChanged)
  Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY filterChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
  Q_PROPERTY(bool grouped READ grouped NOTIFY filterChanged)
  Q_PROPERTY(QVariantList groups READ groups NOTIFY rowsChanged)
  Q_PROPERTY(bool more READ more NOTIFY footerChanged)
  Q_PROPERTY(bool footerLoading READ footerLoading NOTIFY footerChanged)
  Q_PROPERTY(bool footerRetry READ footerRetry NOTIFY footerChanged)
  Q_PROPERTY(QString footerText READ footerText CONSTANT)
  Q_PROPERTY(pellix::screens::LazyScroll* scroll READ scroll CONSTANT)

 public:
  // The filter chips of the chats tab, in the order of `chips`; also the
  // filter kind of every tab with a list.
  enum class Chip { All, Unread, Direct, Topics };
  Q_ENUM(Chip)

  enum Role {
    KeyRole = Qt::UserRole + 1,
    TitleRole,
    ChannelRole,  // "# name", empty for direct conversations
    PreviewRole,
    TimeRole,
    UnreadRole,
    ToneRole,
    SelectedRole,
    UserIdRole,  // the one other person of a direct conversation (live), else -1
  };

  explicit ConversationList(Workspace& workspace);

  // The filter kind: Unread on the inbox tab, Topics on the channels tab,
  // else the chip.
  Chip filterKind() const;
  const QList<ConversationPtr>& rows() const { return _rows; }

  QString search() const;
  QString searchHint() const;
  bool showChips() const;
  QStringList chips() const;
  Chip chip() const;
  bool connecting() const;
  QString emptyText() const;
  bool empty() const { return _rows.isEmpty(); }
  bool grouped() const;
  // [{title: "# channel", rows: [{row, title}]}], channels in first-seen order.
  QVariantList groups() const;
  bool more() const;
  bool footerLoading() const;
  bool footerRetry() const;
  QString footerText() const;
  LazyScroll* scroll() const { return _scroll; }
  // The next-page action exists (older messages may be fetched now).
  bool canPage() const;

  // The preview line of a row: draft, or author's first word and preview.
  static QString previewLine(const Conversation& conversation);

  Q_INVOKABLE void setSearch(const QString& text);
  Q_INVOKABLE void clearSearch() { setSearch(QString()); }
  // The chip bar's buttons, by index of `chips`; others are ignored.
  Q_INVOKABLE void chooseChip(int index);
  // A tapped row opens its conversation without a message id.
  Q_INVOKABLE void openRow(int row);
  // The footer's retry button: the hub's older page again.
  Q_INVOKABLE void retryOlder();

  // Recomputes the filtered list (once per build) and the paging fields.
  void rebuild();
  // The tab changed: the paging wrapper starts afresh.
  void restartPaging() { _scroll->restart(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  // The search, the chip and what the tab makes of them.
  void filterChanged();
  void connectingChanged();
  // Whether rows are shown, and their channel groups.
  void rowsChanged();
  // The paging footer.
  void footerChanged();

 private:
  static QString keyOf(const ConversationPtr& conversation);
  // Emits the signals of the property groups whose values moved.
  void _publish();

  Workspace* _workspace;
  QList<ConversationPtr> _rows;
  QStringList _keys;
  LazyScroll* _scroll;
  PropertyGroup<QString, QString, bool, Chip, QString, bool> _filter;
  PropertyGroup<bool> _connecting;
  PropertyGroup<bool, QVariantList> _rowsGroup;
  PropertyGroup<bool, bool, bool> _footer;
};

}  // namespace pellix::screens
