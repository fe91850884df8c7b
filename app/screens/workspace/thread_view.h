// The thread view: one conversation's header, its messages as bubbles in a
// reversed, paged list (newest at the bottom), an optional search, and the
// composer (which owns the input and the send flow). The workspace makes a
// fresh view for every (conversation, anchor) pair and updates the other
// fields (look, locked, visible, back) on every rebuild.
#pragma once

#include "composer/composer.h"
#include "core/conversation.h"
#include "core/live_chats.h"
#include "core/property_group.h"
#include "core/upload.h"
#include "lazy_scroll.h"
#include "look.h"
#include "menu/message_dialogs.h"
#include "menu/message_menu.h"
#include "snack_bars.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix {
class MessageActions;
}

namespace pellix::screens {

// The entries shown, newest first (row 0 is the bottom of the list).
class ThreadEntries : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the thread view")

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    AuthorRole,
    ShowNameRole,  // the sender's name above the text
    TextRole,
    TimeRole,  // with "  ·  Демо" for own demo messages
    MineRole,
    UnreadRole,
    StarredRole,
    MarkedRole,      // the anchor
    AttachmentRole,  // "pdf", "docx" or empty
    AttachmentNameRole,
    ContentRole,  // the formatted content (a ContentValue), when pieces are linked
    SenderRole,   // the sender's user id, 0 when unknown
    FoldedRole,   // folded by the message menu
    ChipsRole,    // the reaction chips (MessageMenu::chipsOf), live data only
    TilesRole,    // the upload tiles of a formatted message (QObject list)
  };
  using QAbstractListModel::QAbstractListModel;

  struct Row {
    Entry entry;
    QString text;
    bool showName = false;
    bool marked = false;
    bool demoOwn = false;
    bool folded = false;
    QVariantList chips;
    QVariantList tiles;
  };
  // Replaces the rows (oldest first), keeping the view's place when entries
  // were only added at either end.
  void set(QList<Row> oldestFirst);
  int size() const { return static_cast<int>(_rows.size()); }
  // Entry at model row `row` (newest first).
  const Row& at(int row) const { return _rows.at(_rows.size() - 1 - row); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QList<Row> _rows;  // oldest first
};

class ThreadView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the workspace")
  Q_PROPERTY(QString title READ title NOTIFY headerChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
  Q_PROPERTY(bool hasBack READ hasBack NOTIFY headerChanged)
  Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY searchChanged)
  Q_PROPERTY(QString searchText READ searchText NOTIFY searchChanged)
  Q_PROPERTY(bool showProgress READ showProgress NOTIFY loadChanged)
  Q_PROPERTY(QString failedText READ failedText NOTIFY loadChanged)
  Q_PROPERTY(bool showCenter READ showCenter NOTIFY loadChanged)
  Q_PROPERTY(QString centerText READ centerText NOTIFY loadChanged)
  Q_PROPERTY(bool showLatest READ showLatest NOTIFY loadChanged)
  Q_PROPERTY(bool pageVisible READ pageVisible NOTIFY loadChanged)
  Q_PROPERTY(bool pageLoading READ pageLoading NOTIFY loadChanged)
  Q_PROPERTY(bool pageRetry READ pageRetry NOTIFY loadChanged)
  Q_PROPERTY(QString pageText READ pageText NOTIFY loadChanged)
  Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
  Q_PROPERTY(int textSize READ textSize NOTIFY lookChanged)
  Q_PROPERTY(QColor nameColor READ nameColor NOTIFY lookChanged)
  Q_PROPERTY(int wallpaper READ wallpaper NOTIFY lookChanged)
  Q_PROPERTY(int accent READ accent NOTIFY lookChanged)
  // The four bubble decorations under the palette and look in force, by
  // "own"/"other" and "Marked": a property, so bubbles follow a theme change.
  Q_PROPERTY(QVariantMap decorations READ decorations NOTIFY lookChanged)
  Q_PROPERTY(QUrl realm READ realm CONSTANT)
  Q_PROPERTY(QObject* avatars READ avatars CONSTANT)
  // Others' messages carry the sender's photo: live data, not a one-to-one chat.
  Q_PROPERTY(bool photoColumn READ photoColumn CONSTANT)
  // The one other person of a one-to-one chat (0: none), for the header's photo.
  Q_PROPERTY(qint64 peerId READ peerId CONSTANT)
  Q_PROPERTY(pellix::screens::ThreadEntries* entries READ entries CONSTANT)
  Q_PROPERTY(pellix::screens::LazyScroll* scroll READ scroll CONSTANT)
  Q_PROPERTY(pellix::screens::SnackBars* notices READ notices CONSTANT)
  // Message menu
  Q_PROPERTY(pellix::screens::MessageMenu* menu READ menu CONSTANT)
  Q_PROPERTY(pellix::screens::MenuDialogs* dialogs READ dialogs CONSTANT)
  // Composer
  Q_PROPERTY(pellix::screens::Composer* composer READ composer CONSTANT)

 public:
  using SendAction = std::function<QCoro::Task<>(QString text)>;

  // Fixed for the life of one view.
  struct Setup {
    ConversationPtr conversation;
    LiveChats* live = nullptr;  // none in the demo
    SendAction onSend;
    std::function<void()> onLatest;
    std::function<void(const Entry&)> onDemoStar;
    std::optional<qint64> messageId;                 // the anchor the workspace asked for
    QUrl realm;                                      // links in messages resolve against it
    std::function<void(const Entry&)> onAttachment;  // a demo attachment was tapped
    // Message menu: the live data's actions (none in the demo), the
    // destination picker for the "other" row (null: closed), the clipboard.
    MessageActions* actions = nullptr;
    std::function<QCoro::Task<ConversationPtr>(bool move)> newChat;
    std::function<void(QString)> copy;
    // Composer: the tile of one upload of a shown message (null or unset:
    // no tiles); the view owns what it returns.
    std::function<QObject*(const Upload& upload, qint64 messageId, QObject* parent)> makeTile;
  };
  // Updated on every rebuild of the workspace.
  struct Frame {
    Look look;
    Tones tones;
    std::function<void()> onBack;  // none beside the list
    std::function<void()> onCustomize;
    bool locked = false;
    bool visible = true;
    bool routeCurrent = true;  // the workspace is the topmost route
    bool resumed = true;       // the app is resumed
  };

  ThreadView(Setup setup, Frame frame, QObject* parent = nullptr);
  ~ThreadView() override;

  const ConversationPtr& conversation() const { return _conversation; }
  // The workspace no longer shows this view; late steps change nothing.
  void dispose();
  bool disposed() const { return _disposed; }
  void setFrame(Frame frame);
  // Re-reads the conversation and the live data (the workspace rebuilt).
  void refresh();

  QString title() const { return _conversation->title; }
  QString subtitle() const;
  bool hasBack() const { return static_cast<bool>(_frame.onBack); }
  bool searchOpen() const { return _searchText.has_value(); }
  QString searchText() const { return _searchText.value_or(QString()); }
  bool showProgress() const;
  QString failedText() const;
  bool showCenter() const;
  QString centerText() const;
  bool showLatest() const { return anchor().has_value(); }
  bool pageVisible() const { return flag(&LiveChats::threadHasOlder); }
  bool pageLoading() const { return flag(&LiveChats::threadLoading); }
  bool pageRetry() const { return flag(&LiveChats::threadFailedOlder); }
  QString pageText() const;
  bool locked() const { return _frame.locked; }
  int textSize() const { return _frame.look.textSize; }
  QColor nameColor() const { return _frame.look.accentColor(_frame.tones); }
  int wallpaper() const { return _frame.look.wallpaper; }
  int accent() const { return _frame.look.accent; }
  const QUrl& realm() const { return _realm; }
  QObject* avatars() const { return _live ? &_live->avatars() : nullptr; }
  bool photoColumn() const { return _live && peerId() == 0; }
  qint64 peerId() const;
  // The live anchor, else the workspace's.
  std::optional<qint64> anchor() const;
  // Paging of older messages is allowed.
  bool pagingAllowed() const;

  ThreadEntries* entries() const { return _entries; }
  LazyScroll* scroll() const { return _scroll; }
  SnackBars* notices() const { return _notices; }

  // How a bubble is drawn: {fill, border, topLeft, topRight, bottomRight, bottomLeft}.
  Q_INVOKABLE QVariantMap decoration(bool own, bool marked) const;
  QVariantMap decorations() const;
  // clamp(0.83 × window width, 200, 510).
  Q_INVOKABLE static double bubbleWidth(double windowWidth);
  Q_INVOKABLE void toggleSearch();
  Q_INVOKABLE void setSearchText(const QString& text);
  Q_INVOKABLE void nextPage();
  Q_INVOKABLE void retryLoad();
  Q_INVOKABLE void latest();
  Q_INVOKABLE void back();
  Q_INVOKABLE void customize();
  // The message list whose mounted bubbles count as seen (read marking),
  // and its moves: scrolls, scroll ends and layout changes.
  Q_INVOKABLE void watchList(QQuickItem* list);
  Q_INVOKABLE void listMoved();
  // The attachment card of a shown message was tapped.
  Q_INVOKABLE void openAttachment(qint64 id);
  // The read marker with live data and the pieces linked, else null.
  QObject* readMarker() const { return _reader; }
  // A notice of 3 seconds that replaces the one shown.
  void notice(const QString& text);

  // Message menu: one per view, with its dialogs.
  MessageMenu* menu() const { return _menu; }
  MenuDialogs* dialogs() const { return _dialogs; }
  // The composer's emoji button: a glyph from the emoji grid replaces the
  // input's selection (when valid), else goes to the end.
  Q_INVOKABLE void insertEmoji(int selectionStart, int selectionEnd);

  // Composer: one per view, made with it and disposed with it.
  Composer* composer() const { return _composer; }

 Q_SIGNALS:
  // The header: title, subtitle, back button.
  void headerChanged();
  void searchChanged();
  // What the list shows around the entries: progress, failure, centre
  // text, the paging footer and the "latest" button.
  void loadChanged();
  void lockedChanged();
  // The text size, wallpaper, accent and bubble decorations.
  void lookChanged();
  // The list should show its newest entry (offset 0).
  void jumpToLatest();
  // Message menu: the composer input takes the focus, with the caret here
  // (-1: where it is).
  void focusInput(int caret);

 private:
  bool flag(bool (LiveChats::*getter)() const) const { return _live && (_live->*getter)(); }
  QList<Entry> _shownEntries() const;
  // Emits the signals of the property groups whose values moved.
  void _publish();

  ConversationPtr _conversation;
  LiveChats* _live;
  SendAction _onSend;
  std::function<void()> _onLatest;
  std::function<void(const Entry&)> _onDemoStar;
  std::function<void(const Entry&)> _onAttachment;
  std::optional<qint64> _messageId;
  QUrl _realm;
  Frame _frame;

  std::optional<QString> _searchText;
  bool _disposed = false;
  bool _empty = true;  // no filtered entries
  PropertyGroup<QString, QString, bool> _header;
  PropertyGroup<bool, QString> _search;
  PropertyGroup<bool, QString, bool, QString, bool, bool, bool, bool, QString> _load;
  PropertyGroup<bool> _locked;
  PropertyGroup<int, QColor, int, int, QVariantMap> _look;

  QObject* _reader = nullptr;
  QPointer<QQuickItem> _list;
  void _syncReader();

  ThreadEntries* _entries;
  LazyScroll* _scroll;
  SnackBars* _notices;

  // Message menu
  void _makeMenu(Setup& setup);
  void _quoteFromMenu(QString quote, Entry entry);
  std::optional<Entry> _shownEntry(qint64 id) const;
  static QCoro::Task<> _insertEmoji(QPointer<ThreadView> self, int selectionStart, int selectionEnd);
  MessageMenu* _menu = nullptr;
  MenuDialogs* _dialogs = nullptr;

  // Composer
  void _makeComposer();
  QVariantList _tilesOf(const Entry& entry);
  Composer* _composer = nullptr;
  std::function<QObject*(const Upload&, qint64, QObject*)> _makeTile;
  QHash<QString, QObject*> _tiles;  // by message id and upload address, kept for the view's life
};

}  // namespace pellix::screens
