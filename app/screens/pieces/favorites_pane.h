// The favorites tab: starred messages, newest first, with their
// conversation, author, time and text; a star button that removes the star
// and a tap that opens the message. Live favorites page from the server; in
// the demo mode the starred entries of the demonstration book are listed.
#pragma once

#include "core/chat_book.h"
#include "core/favorites.h"
#include "core/property_group.h"
#include "lazy_scroll.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pellix::screens {

class SnackBars;

class FavoritesPane : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the workspace")
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
  // "" (no footer), "loading" or "retry".
  Q_PROPERTY(QString footer READ footer NOTIFY footerChanged)
  Q_PROPERTY(bool canPage READ canPage NOTIFY footerChanged)
  Q_PROPERTY(bool more READ more NOTIFY footerChanged)
  Q_PROPERTY(double scrollPosition READ scrollPosition WRITE setScrollPosition NOTIFY scrollChanged)
  // The list's paging wrapper: asks for the next page near the end and while
  // the items do not fill the view (not only on the user's own scrolling).
  Q_PROPERTY(pellix::screens::LazyScroll* paging READ paging CONSTANT)

 public:
  using Item = Favorites::Item;
  using Open = std::function<void(const Item& item)>;
  using Unstar = std::function<QCoro::Task<>(Item item)>;

  static constexpr int kNoticeMs = 4000;

  // `favorites` and `live` (whose `changed` they notify through) are null in
  // the demo mode, where `book` is listed; all must outlive the pane. Snack
  // bars may be null.
  FavoritesPane(ChatBook* book, Favorites* favorites, LiveChats* live, Open onOpen, Unstar onUnstar,
                SnackBars* snackBars, QObject* parent = nullptr);

  // The workspace's judgement that the live session is reachable.
  void setOnline(bool online);
  void setSelectedId(std::optional<qint64> id);
  // The book changed in the demo mode (a star set or removed).
  void bookChanged() { _refresh(); }

  QList<Item> items() const;
  QVariantList rows() const;
  bool empty() const;
  QString footer() const;
  bool more() const { return _favorites && _favorites->more(); }
  // The next-page action exists: online, live, more, neither loading nor failed.
  bool canPage() const;
  bool busy(qint64 id) const { return _removing.contains(id); }

  // The list reached its end or does not fill the viewport.
  Q_INVOKABLE void nextPage();
  // The footer's retry: loads again even when paging is not allowed.
  Q_INVOKABLE void retry();
  Q_INVOKABLE void open(qint64 id);
  Q_INVOKABLE void unstar(qint64 id);

  double scrollPosition() const { return _scroll; }
  void setScrollPosition(double y);
  LazyScroll* paging() const { return _paging; }

 Q_SIGNALS:
  void rowsChanged();
  // The footer and the paging it allows.
  void footerChanged();
  void scrollChanged();

 private:
  // The items or the paging state may have moved: re-arms the paging and
  // emits what changed.
  void _refresh();
  std::optional<Item> _find(qint64 id) const;
  void _syncPaging();
  QCoro::Task<> _unstar(Item item);

  QPointer<Favorites> _favorites;
  ChatBook* _book;
  Open _onOpen;
  Unstar _onUnstar;
  QPointer<SnackBars> _snackBars;
  LazyScroll* _paging;
  bool _online = true;
  std::optional<qint64> _selectedId;
  QSet<qint64> _removing;
  std::optional<qsizetype> _requestedAt;  // the count a page was asked for
  double _scroll = 0;                     // "favorites-list"
  PropertyGroup<QVariantList, bool> _rowsGroup;
  PropertyGroup<QString, bool, bool> _footer;
};

// The text of a row: the entry's text, the demo attachment's name, or "Вложение".
QString favoriteText(const Entry& entry);
// The first line: "# channel  ·  title", or the title of a direct conversation.
QString favoriteHeading(const Conversation& chat);

}  // namespace pellix::screens
