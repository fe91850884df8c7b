// The workspace: the main screen of a signed-in session (or of the demo).
// It holds the tab, the filter chip, the search text and the selected
// conversation, lays out the list pane and the thread pane for a wide or a
// narrow window, picks the header's status chip and connection line, and
// builds the thread view for the selected conversation. It closes with a
// text for the connection page (see `close`) or with nothing.
//
// Layout: wide (820 and up) shows rail, list and thread side by side;
// narrow shows the list with a bottom bar, or the open thread over it.
//   list --open--> thread --back/tab switch--> list
#pragma once

#include "conversation_list.h"
#include "core/awg_tunnel.h"
#include "core/chat_book.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "core/property_group.h"
#include "lifecycle/life_cycle.h"
#include "look.h"
#include "navigator.h"
#include "snack_bars.h"
#include "thread_view.h"

#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::engine {
class Messenger;
}

namespace pellix {
class MessageActions;
class PushClient;
}  // namespace pellix

namespace pellix::screens {

class AppAppearance;

// What the connection page hands the workspace: the session's objects,
// which the workspace uses and never disposes. Without `live` it is the
// demonstration workspace.
struct WorkspaceSetup {
  QUrl realm;                           // the realm's origin
  QSettings* preferences = nullptr;     // required
  Navigator* navigator = nullptr;       // may be null (tests)
  AppAppearance* appearance = nullptr;  // the palette; null: light tones
  LifeCycle* life = nullptr;            // the app's life cycle; null: always resumed
  LiveChats* live = nullptr;            // none in the demonstration mode
  PushClient* push = nullptr;           // none in the demonstration mode
  AwgTunnel* tunnel = nullptr;          // on the tunnel route only
  // The session's favorites and message actions; with live data and none
  // given, the workspace makes its own.
  Favorites* favorites = nullptr;
  MessageActions* actions = nullptr;
  // The host program's channels (the demo documents' PDF pages); may be null.
  engine::Messenger* messenger = nullptr;
};

class Workspace : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the connection page")
  Q_PROPERTY(bool demo READ demo CONSTANT)
  Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
  Q_PROPERTY(pellix::screens::Workspace::Tab tab READ tab NOTIFY tabChanged)
  Q_PROPERTY(QString paneTitle READ paneTitle NOTIFY tabChanged)
  Q_PROPERTY(QString statusChip READ statusChip NOTIFY statusChanged)
  Q_PROPERTY(bool vpnLine READ vpnLine NOTIFY statusChanged)
  Q_PROPERTY(QString connectionLine READ connectionLine NOTIFY statusChanged)
  Q_PROPERTY(int inboxBadge READ inboxBadge NOTIFY inboxBadgeChanged)
  Q_PROPERTY(bool showNewChat READ showNewChat NOTIFY tabChanged)
  Q_PROPERTY(bool showRefresh READ showRefresh CONSTANT)
  Q_PROPERTY(bool listBody READ listBody NOTIFY tabChanged)
  Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
  Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
  Q_PROPERTY(double listPaneWidth READ listPaneWidth NOTIFY layoutChanged)
  Q_PROPERTY(bool threadOpen READ threadOpen NOTIFY selectionChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(pellix::screens::ConversationList* conversations READ conversations CONSTANT)
  Q_PROPERTY(pellix::screens::ThreadView* thread READ thread NOTIFY threadChanged)
  Q_PROPERTY(pellix::screens::SnackBars* notices READ notices CONSTANT)
  // The panes of the other tabs and the live avatar book (null in the demo).
  Q_PROPERTY(QObject* channelPane READ channelPane CONSTANT)
  Q_PROPERTY(QObject* favoritesPane READ favoritesPane CONSTANT)
  Q_PROPERTY(QObject* settingsTab READ settingsTab CONSTANT)
  Q_PROPERTY(QObject* avatars READ avatars CONSTANT)
  Q_PROPERTY(pellix::screens::Workspace::Body body READ body NOTIFY tabChanged)

 public:
  static constexpr double kWide = 820;

  // The five tabs, in the order of `tabs`.
  enum class Tab { Chats, Channels, Inbox, Favorites, Settings };
  Q_ENUM(Tab)
  // What the current tab's body shows (None: its pane is missing). Named
  // apart from the tabs: QML also knows the values without their enum.
  enum class Body { None = -1, Conversations, ChannelPane, FavoritesPane, SettingsList };
  Q_ENUM(Body)
  using Chip = ConversationList::Chip;

  explicit Workspace(WorkspaceSetup setup, QObject* parent = nullptr);
  ~Workspace() override;

  bool demo() const { return _live == nullptr; }
  LiveChats* live() const { return _live; }
  AwgTunnel* tunnel() const { return _tunnel; }
  const QUrl& realm() const { return _realm; }
  ChatBook& book();
  const Look& look() const { return _look; }
  const Tones& tones() const;

  // [{label, glyph}] of the five tabs.
  QVariantList tabs() const;
  Tab tab() const { return _tab; }
  Chip chip() const { return _chip; }
  const QString& search() const { return _search; }
  const ConversationPtr& selected() const { return _selected; }
  std::optional<qint64> demoMessageId() const { return _demoMessageId; }
  QString paneTitle() const;
  QString statusChip() const;
  bool vpnLine() const;
  QString connectionLine() const;
  int inboxBadge() const;
  bool showNewChat() const { return _live && _tab == Tab::Chats; }
  bool showRefresh() const { return _live != nullptr; }
  // The current tab's body is the conversation list.
  bool listBody() const { return _tab == Tab::Chats || _tab == Tab::Inbox || (_tab == Tab::Channels && demo()); }

  double width() const { return _width; }
  void setWidth(double width);
  bool wide() const { return _width >= kWide; }
  static double listPaneWidthFor(double width);
  double listPaneWidth() const { return listPaneWidthFor(_width); }
  bool threadOpen() const { return _threadOpen; }
  bool hasSelection() const { return _selected != nullptr; }
  // The thread pane is on screen.
  bool threadVisible() const { return wide() || _threadOpen; }
  // The workspace is the topmost route, dialogs included (true without a
  // navigator): nothing is marked read or paged in under another route.
  bool routeCurrent() const;
  // The app is resumed (true without a life cycle).
  bool resumed() const;
  // Paging and the list's next-page action are allowed.
  bool listActive() const;
  // A tunnel exists and is not verified.
  bool locked() const;

  // The current tab's body: the conversation list, the channel pane, the
  // favorites pane or the settings list.
  Body body() const;
  QObject* channelPane() const { return _channelPane; }
  QObject* favoritesPane() const { return _favoritesPane; }
  QObject* settingsTab() const { return _settingsTab; }
  // The live avatar book (null in the demo).
  QObject* avatars() const;
  Favorites* favorites() const { return _favorites; }

  ConversationList* conversations() const { return _list; }
  ThreadView* thread() const { return _thread; }
  SnackBars* notices() const { return _notices; }

  // Esc and the mouse back button never leave the workspace: leaving signs
  // the push client out and forgets the credential, so only a button may.
  // The back action only closes the thread of the narrow layout.
  bool canLeave() const override { return false; }
  bool stepBack() override;

  // Selects a conversation and shows it, optionally at a message.
  void open(ConversationPtr conversation, std::optional<qint64> messageId = std::nullopt);
  // Drops the selection: the thread pane shows none (an unavailable alert).
  void deselect();
  void selectTab(Tab tab);
  // The tab bar's buttons, by index of `tabs`; others are ignored.
  Q_INVOKABLE void selectTab(int index);
  // The filter chip of the chats tab and the search text (rebuild the list).
  void setChip(Chip chip);
  void setSearch(const QString& text);
  // Flips the star of a demo entry of the conversation.
  void toggleDemo(const ConversationPtr& conversation, const Entry& entry);
  // Back: closes a narrow thread; never leaves.
  Q_INVOKABLE void back();
  // Closes the thread of the narrow layout.
  Q_INVOKABLE void closeThread();
  // The header's refresh button: the hub's refreshAll.
  Q_INVOKABLE void refreshAll();
  // Closes the workspace with a text for the connection page.
  void close(const QString& text) { finish(text); }
  // Recomputes everything shown (after any change of state or data).
  void rebuild();

 Q_SIGNALS:
  // The tab and what depends on it only: title, body, "new chat" button.
  void tabChanged();
  // The header's status chip and the connection line.
  void statusChanged();
  void inboxBadgeChanged();
  // The width and the layout it gives.
  void layoutChanged();
  void selectionChanged();
  void threadChanged();
  // The header's "Новый чат", the VPN line and the appearance button:
  // their dialogs and pages plug in here.
  void newChatRequested();
  void vpnSettingsRequested();
  void customizeRequested();
  // The hub expired: the workspace closes with nothing right after; the
  // page below shows "Сеанс истёк. Войдите снова.".
  void sessionExpired();

 private:
  void _liveChanged();
  // Emits the signals of the property groups whose values moved.
  void _publish();
  void _makePanes();
  void _syncPanes();
  void _openNewChat();
  void _openAttachment(const Entry& entry);
  void _syncThread();
  QCoro::Task<> _demoSend(ConversationPtr conversation, QString text);

  QUrl _realm;
  QSettings* _preferences;
  QPointer<Navigator> _navigator;
  QPointer<AppAppearance> _appearance;
  QPointer<LifeCycle> _life;
  LiveChats* _live;
  PushClient* _push;
  QPointer<AwgTunnel> _tunnel;

  std::unique_ptr<ChatBook> _demoBook;
  Look _look;
  Tab _tab = Tab::Chats;
  Chip _chip = Chip::All;
  QString _search;
  ConversationPtr _selected;
  bool _threadOpen = false;
  std::optional<qint64> _demoMessageId;
  double _width = 1024;
  PropertyGroup<Tab, QString, bool, bool, Body> _tabGroup;
  PropertyGroup<QString, bool, QString> _status;
  PropertyGroup<int> _inboxBadge;
  PropertyGroup<double, bool, double> _layout;
  PropertyGroup<bool, bool> _selection;

  ConversationList* _list;
  ThreadView* _thread = nullptr;
  ConversationPtr _threadChat;  // the pair the thread view was made for
  std::optional<qint64> _threadAnchor;
  SnackBars* _notices;
  engine::Messenger* _messenger;
  QPointer<Favorites> _favorites;
  MessageActions* _actions = nullptr;
  std::shared_ptr<MessageActions> _ownActions;  // kept by a star in flight
  QObject* _channelPane = nullptr;
  QObject* _favoritesPane = nullptr;
  QObject* _settingsTab = nullptr;
};

// "Сеанс истёк. Войдите снова.": what the page below shows after sessionExpired.
QString expiredNotice();

// The page that shows a Workspace on the navigator (its route's QML file).
QUrl workspacePageUrl();

}  // namespace pellix::screens
