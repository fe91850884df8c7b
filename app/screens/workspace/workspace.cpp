/*
 * Holds the state of the main screen (tab, search, chip, selected conversation, open thread) and
 * spreads it to the thread view, the list and the panes. State changes go through rebuild(), which
 * syncs the thread, the list and the panes and then emits signals for the property groups that
 * moved. Signals from the live data, navigator, life cycle, theme and tunnel lead there too,
 * except that an expired session closes the routes instead. Without LiveChats the screen works on
 * a demo book that is edited in place. Pages and dialogs are awaited in coroutines that hold
 * QPointers, since their objects can go first.
 */
#include "workspace.h"

#include "app_appearance.h"
#include "core/awg_tunnel.h"
#include "core/detach.h"
#include "core/favorites.h"
#include "core/local_lab.h"
#include "core/message_actions.h"
#include "vpn/vpn_texts.h"

#include "pieces/channel_pane.h"
#include "pieces/favorites_pane.h"
#include "pieces/new_chat.h"
#include "preview/document_page.h"
#include "preview/preview_routes.h"
#include "preview/upload_tile.h"
#include "settings/settings_routes.h"
#include "settings/settings_tab.h"

#include <algorithm>

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

QCoro::Task<> liveSend(QPointer<LiveChats> live, ConversationPtr conversation, QString text) {
  // Once the live data is gone the send must fail visibly to whoever awaits it, not end as if the
  // text had been sent.
  if (!live) throw Fault::stale;
  // Named tasks throughout: g++ 12 destroys a temporary awaited in place twice.
  QCoro::Task<qint64> sending = live->send(std::move(conversation), std::move(text));
  co_await std::move(sending);
}

// A finished task for demo paths, which do their work at once but must return the same type as the
// live ones.
QCoro::Task<> done() { co_return; }

// A demo attachment's document page; the navigator owns it once pushed.
QCoro::Task<> pushDocument(QPointer<Navigator> navigator, DocumentPage* page) {
  // The page has no owner before the push, so it is deleted here if there is no navigator to take
  // it.
  if (!navigator) {
    delete page;
    co_return;
  }
  QCoro::Task<std::optional<QVariant>> pushing = navigator->push(kDocumentRoute, page);
  co_await std::move(pushing);
}

// The destination picker's answer opens its conversation.
QCoro::Task<> pickDestination(QPointer<Workspace> workspace, QPointer<Navigator> navigator, LiveChats* live) {
  QCoro::Task<std::optional<QVariant>> pushing = navigator->push(u("new-chat"), new NewChat(*live, false, false));
  const std::optional<QVariant> answer = co_await std::move(pushing);
  // The workspace can be gone when the answer comes, and a closed picker gives no answer.
  if (!workspace || !answer) co_return;
  if (!workspace->shown()) co_return;
  // The chats tab afresh (no search, the first chip), then the chosen chat.
  if (const auto chat = answer->value<ConversationPtr>()) {
    // The order matters: selectTab() sets _threadOpen to false, so it would close the thread again
    // if it ran after open().
    workspace->selectTab(Workspace::Tab::Chats);
    workspace->open(chat);
  }
}

// Message menu: the "other" row of a forward or move picks its target in
// the destination picker; closing it answers nothing.
QCoro::Task<ConversationPtr> pickTarget(QPointer<Navigator> navigator, QPointer<LiveChats> live, bool move) {
  if (!navigator || !live) co_return ConversationPtr();
  QCoro::Task<std::optional<QVariant>> pushing = navigator->push(u("new-chat"), new NewChat(*live, move, !move));
  const std::optional<QVariant> answer = co_await std::move(pushing);
  // After the wait just the local answer is used, so neither pointer needs a second check.
  if (!answer) co_return ConversationPtr();
  const ConversationPtr chat = answer->value<ConversationPtr>();
  co_return chat;
}

// keep lives in the coroutine's frame, so actions owned by the workspace outlast it until the star
// is done. It is empty when the actions came with the setup; their owner must then keep them alive
// that long.
QCoro::Task<> liveStar(std::shared_ptr<MessageActions> keep, MessageActions* actions, Entry entry) {
  Q_UNUSED(keep);  // held for as long as the star runs
  QCoro::Task<> starring = actions->star(std::move(entry));
  co_await std::move(starring);
}

// The destination picker, a dialog over the workspace.
void defineNewChatRoute(Navigator& navigator) {
  // Both _syncThread() and _openNewChat() come through here, so the route is defined on first need
  // and left alone afterwards.
  if (!navigator.defined(u("new-chat")))
    navigator.define(u("new-chat"), QUrl(u("qrc:/qt/qml/Pellix/Workspace/qml/workspace/NewChatRoute.qml")), true);
}

struct TabButton {
  const char* label;
  int glyph;  // Material Icons code point
};
// The order must match Workspace::Tab: paneTitle() indexes this table with the enum, and
// selectTab(int) casts a table index to it.
constexpr TabButton kTabs[] = {
    {"Чаты", 0xe0bf},       // forum
    {"Каналы", 0xe9ef},     // tag
    {"Входящие", 0xe156},   // inbox
    {"Избранное", 0xe83a},  // star (outlined)
    {"Настройки", 0xe8b8},  // settings
};

}  // namespace

QUrl workspacePageUrl() { return QUrl(u("qrc:/qt/qml/Pellix/Workspace/qml/workspace/WorkspacePage.qml")); }

// Preferences must be given, since the look is loaded from them right away; navigator, appearance,
// life cycle, live data and tunnel may be null. The list and the panes are made before the signals
// are connected, because rebuild() uses them.
Workspace::Workspace(WorkspaceSetup setup, QObject* parent)
    : RouteModel(parent),
      _realm(std::move(setup.realm)),
      _preferences(setup.preferences),
      _navigator(setup.navigator),
      _appearance(setup.appearance),
      _life(setup.life),
      _live(setup.live),
      _push(setup.push),
      _tunnel(setup.tunnel),
      _look(Look::load(*_preferences)),
      _list(nullptr),
      _notices(new SnackBars(this)),
      _messenger(setup.messenger) {
  _favorites = setup.favorites;
  _actions = setup.actions;
  // Made before the actions, which take the favorites as an argument. Supplied objects are used as
  // they are; missing ones are made here for live data.
  if (_live && !_favorites) _favorites = new Favorites(*_live, this);
  if (_live && !_actions) {
    // Shared ownership and not a QObject child, so that liveStar() can hold the actions while a
    // star is still running.
    _ownActions = std::make_shared<MessageActions>(*_live, _favorites);
    _actions = _ownActions.get();
  }
  _list = new ConversationList(*this);
  _makePanes();
  // The preview pages that the upload tiles and the demo cards open.
  if (_navigator && !_navigator->defined(kPreviewRoute)) definePreviewRoutes(*_navigator);
  if (_appearance) connect(_appearance, &AppAppearance::themeChanged, this, &Workspace::rebuild);
  if (_navigator) connect(_navigator, &Navigator::topChanged, this, &Workspace::rebuild);
  if (_life) connect(_life, &LifeCycle::stateChanged, this, &Workspace::rebuild);
  if (_tunnel) connect(_tunnel, &AwgTunnel::changed, this, &Workspace::rebuild);
  if (_live) {
    // Connected before start(), so a change reported while the loop starts is not missed.
    connect(_live, &LiveChats::changed, this, &Workspace::_liveChanged);
    // The event-queue loop runs for as long as the hub lives; nobody waits for it.
    detach(_live->start());
  }
  rebuild();
}

Workspace::~Workspace() = default;

ChatBook& Workspace::book() {
  if (_live) return _live->history().book();
  // Made on first use and then kept for the workspace's life. The favorites pane holds its
  // address, so it must not be replaced.
  if (!_demoBook) _demoBook = std::make_unique<ChatBook>(_realm.host() == LocalLab::hostB());
  return *_demoBook;
}

const Tones& Workspace::tones() const {
  // Static because the method returns a reference, which has to stay valid after the call. Used
  // when no appearance was given.
  static const Tones light = Tones::of(false);
  return _appearance ? _appearance->tones() : light;
}

QVariantList Workspace::tabs() const {
  QVariantList out;
  for (const TabButton& t : kTabs) out.push_back(QVariantMap{{u("label"), u(t.label)}, {u("glyph"), t.glyph}});
  return out;
}

QString expiredNotice() { return u("Сеанс истёк. Войдите снова."); }

QString Workspace::paneTitle() const { return u(kTabs[static_cast<int>(_tab)].label); }

QString Workspace::statusChip() const {
  // Answered first, as the lines below read _live. With a tunnel its state takes the chip, and
  // network trouble shows in connectionLine() instead.
  if (demo()) return u("Демо");
  if (_tunnel) return _tunnel->verified() ? u("VPN ✓") : u("VPN …");
  if (_live->offline()) return u("Нет сети");
  if (_live->connecting()) return u("Вход…");
  return u("Zulip");
}

bool Workspace::vpnLine() const {
  // The line points the user to the settings, so it is left out on the settings tab itself.
  return _tunnel && (!_tunnel->verified() || (_live && _live->offline())) && _tab != Tab::Settings;
}

QString Workspace::connectionLine() const {
  // vpnLine() is true only with a tunnel, which makes the access to _tunnel valid here. On the
  // settings tab it is false, so an offline session there gets the Zulip text below even with a
  // tunnel.
  if (vpnLine()) return _tunnel->lastFault() ? vpnIssue(*_tunnel->lastFault()) : u("Восстанавливаем VPN · Настройки");
  if (_live && _live->offline()) return u("Нет связи с Zulip. Повторяем подключение…");
  return {};
}

int Workspace::inboxBadge() const {
  int sum = 0;
  // book() is not const because it may create the demo book on first use; the cast lets this const
  // getter share it.
  for (const ConversationPtr& c : const_cast<Workspace*>(this)->book().chats) sum += c->unread;
  return sum;
}

// Without a tunnel nothing is locked; with one, the lock holds until it is verified.
bool Workspace::locked() const { return _tunnel && !_tunnel->verified(); }

bool Workspace::listActive() const {
  // On a narrow layout an open thread covers the list, so the list counts as inactive.
  if (!wide() && _threadOpen) return false;
  if (locked()) return false;
  return !_live || (!_live->offline() && !_live->expired());
}

// A width of 800 would give 248 and is raised to 300; 1100 gives 341; 1400 would give 434 and is
// cut to 390.
double Workspace::listPaneWidthFor(double width) { return std::clamp(0.31 * width, 300.0, 390.0); }

void Workspace::setWidth(double width) {
  if (width == _width) return;
  const bool wasWide = wide();
  _width = width;
  // Crossing the wide limit changes the thread's back button and whether the list is active, so
  // everything is rebuilt. Other widths just move the layout values, which keeps resizing cheap.
  if (wasWide != wide())
    rebuild();
  else
    _publish();
}

void Workspace::open(ConversationPtr conversation, std::optional<qint64> messageId) {
  if (!conversation) return;
  // Sets the anchor before rebuild(), where _syncThread() reads it back: from _demoMessageId in
  // the demo, from the live data otherwise. Opening without a message id clears the demo anchor.
  if (demo())
    _demoMessageId = messageId;
  else
    detach(_live->focus(conversation, messageId));
  _selected = std::move(conversation);
  if (demo()) _selected->unread = 0;
  _threadOpen = true;
  rebuild();
}

void Workspace::deselect() {
  if (!_selected) return;
  _selected.reset();
  _demoMessageId.reset();
  _threadOpen = false;
  rebuild();
}

void Workspace::selectTab(int index) {
  // Checked before the cast, since the tab is later used as an index into kTabs.
  if (index < 0 || index >= static_cast<int>(std::size(kTabs))) return;
  selectTab(static_cast<Tab>(index));
}

void Workspace::selectTab(Tab tab) {
  // Choosing the channels tab asks for the catalog each time, also when it was already chosen.
  if (tab == Tab::Channels && _live) detach(_live->catalog().load());
  if (_favorites) _favorites->show(tab == Tab::Favorites);
  // Choosing the current tab again is not ignored: it clears search and chip, closes the thread
  // and restarts the list's paging. _selected stays, so the thread view is kept.
  _tab = tab;
  _search.clear();
  _chip = Chip::All;
  _threadOpen = false;
  _list->restartPaging();
  rebuild();
}

void Workspace::setChip(Chip chip) {
  if (chip == _chip) return;
  _chip = chip;
  rebuild();
}

void Workspace::setSearch(const QString& text) {
  if (text == _search) return;
  _search = text;
  rebuild();
}

void Workspace::toggleDemo(const ConversationPtr& conversation, const Entry& entry) {
  if (!conversation) return;
  // The entry passed in is a copy, so the stored one is found by id and its own star is flipped,
  // not the copy's. An id that is not found changes nothing.
  for (Entry& e : conversation->entries) {
    if (e.id != entry.id) continue;
    e = e.withFlags(!e.starred, std::nullopt);
    rebuild();
    return;
  }
}

bool Workspace::stepBack() {
  // The result tells the caller whether the step was used up here. On a wide layout there is no
  // thread to close over the list, so the answer is false.
  if (wide() || !_threadOpen) return false;
  closeThread();
  return true;
}

void Workspace::back() { stepBack(); }

void Workspace::closeThread() {
  if (!_threadOpen) return;
  // _selected is kept, so _syncThread() keeps the same view, with its search and input, and just
  // updates its frame.
  _threadOpen = false;
  rebuild();
}

void Workspace::refreshAll() {
  if (_live) detach(_live->refreshAll());
}

void Workspace::_liveChanged() {
  // An expired session returns without a rebuild. With a navigator its routes are closed; without
  // one the workspace asks to be closed by signal.
  if (_live->expired()) {
    // The connection page takes over and shows the notice.
    Q_EMIT sessionExpired();
    if (_navigator)
      _navigator->closeAll();
    else
      Q_EMIT closeRequested({}, false);
    return;
  }
  rebuild();
}

QCoro::Task<> Workspace::_demoSend(ConversationPtr conversation, QString text) {
  // An anchored demo view shows entries up to its anchor, so the new text would stay hidden.
  // Clearing the anchor makes rebuild() replace that view with a full one.
  _demoMessageId.reset();
  book().send(conversation, text);
  rebuild();
  return done();
}

void Workspace::_syncThread() {
  const std::optional<qint64> anchor = _live ? _live->focusedMessageId() : _demoMessageId;
  // A view is fixed to one conversation and anchor, so a change of either replaces it; other
  // changes reach it through setFrame().
  if (_thread && (!_selected || _thread->conversation() != _selected || anchor != _threadAnchor)) {
    _thread->dispose();
    // Not deleted at once, because the call may come from inside this view: its "latest" button or
    // a demo send both lead here. dispose() has already made its late steps harmless.
    _thread->deleteLater();
    _thread = nullptr;
    // Sent while _thread is null, so bindings let go of the old view before a new one is made.
    Q_EMIT threadChanged();
  }
  if (!_selected) return;

  ThreadView::Frame frame;
  frame.look = _look;
  frame.tones = tones();
  // The back button exists on a narrow layout alone; beside the list there is nothing to go back
  // to.
  if (!wide()) frame.onBack = [this] { closeThread(); };
  frame.onCustomize = [this] { Q_EMIT customizeRequested(); };
  frame.locked = locked();
  frame.visible = threadVisible();
  frame.routeCurrent = routeCurrent();
  frame.resumed = resumed();
  if (_thread) {
    _thread->setFrame(std::move(frame));
    return;
  }

  ThreadView::Setup setup;
  setup.conversation = _selected;
  setup.live = _live;
  if (_live) {
    // The conversation is captured, not read from _selected later, so a text goes to the chat it
    // was written in even if the selection has moved.
    setup.onSend = [live = QPointer<LiveChats>(_live), chat = _selected](QString text) {
      return liveSend(live, chat, std::move(text));
    };
  } else {
    setup.onSend = [self = QPointer<Workspace>(this), chat = _selected](QString text) {
      return self ? self->_demoSend(chat, std::move(text)) : done();
    };
  }
  // Opening the same chat without a message id drops the anchor, which makes _syncThread() build a
  // fresh view at the newest entries.
  setup.onLatest = [this, chat = _selected] { open(chat); };
  setup.onDemoStar = [this, chat = _selected](const Entry& e) { toggleDemo(chat, e); };
  // Empty with live data, where open() leaves _demoMessageId alone and the view reads its anchor
  // from LiveChats.
  setup.messageId = _demoMessageId;
  setup.realm = _realm;
  setup.onAttachment = [this](const Entry& e) { _openAttachment(e); };
  // Composer: upload tiles open the preview page on the navigator.
  if (_live) {
    setup.makeTile = [live = _live, chat = _selected, context = PreviewContext{_navigator, _messenger, {}}](
                         const Upload& upload, qint64 messageId, QObject* parent) -> QObject* {
      return new UploadTile(upload, live, chat, messageId, context, parent);
    };
  }
  // Message menu
  setup.actions = _actions;
  if (_live && _navigator) {
    defineNewChatRoute(*_navigator);
    setup.newChat = [navigator = _navigator, live = QPointer<LiveChats>(_live)](bool move) {
      return pickTarget(navigator, live, move);
    };
  }
  // Remembered for the comparison at the top of the next call.
  _threadAnchor = anchor;
  _thread = new ThreadView(std::move(setup), std::move(frame), this);
  Q_EMIT threadChanged();
}

// A tab whose pane does not exist shows nothing. The channels tab without live data falls through
// to the conversation list, as chats and inbox do.
Workspace::Body Workspace::body() const {
  if (_tab == Tab::Settings) return _settingsTab ? Body::SettingsList : Body::None;
  if (_tab == Tab::Favorites) return _favoritesPane ? Body::FavoritesPane : Body::None;
  if (_tab == Tab::Channels && _live) return _channelPane ? Body::ChannelPane : Body::None;
  return Body::Conversations;
}

QObject* Workspace::avatars() const { return _live ? &_live->avatars() : nullptr; }

void Workspace::_makePanes() {
  if (_live) {
    _channelPane = new ChannelPane(
        _live->catalog(),
        [this](const Channel& channel, const QString& topic) {
          if (!_live) return;
          const Destination destination(topic, channel.id);
          // An empty topic gets a placeholder as title, while the destination keeps the empty
          // topic itself.
          open(_live->history().chat(destination, topic.isEmpty() ? u("Без темы") : topic, channel.name));
        },
        this);
  }
  _favoritesPane = new FavoritesPane(
      _live ? nullptr : &book(), _favorites, _live,
      [this](const FavoritesPane::Item& item) {
        ConversationPtr chat = item.chat;
        // Live favorites are resolved to the history's conversation for that destination, so the
        // thread opens on what the live data knows. An item without a destination is opened as it
        // is.
        if (_live && chat && chat->destination)
          chat = _live->history().chat(*chat->destination, chat->title, chat->channel);
        // The item's message becomes the anchor, so the thread opens at it.
        open(chat, item.entry.id);
      },
      [this](FavoritesPane::Item item) -> QCoro::Task<> {
        if (!_live) {
          // The demo star is flipped at once; the returned task is already finished.
          toggleDemo(item.chat, item.entry);
          return done();
        }
        return liveStar(_ownActions, _actions, item.entry);
      },
      _notices, this);
  if (_navigator) defineSettingsRoutes(*_navigator);
  SettingsSetup settings;
  settings.realm = _realm;
  settings.preferences = _preferences;
  settings.navigator = _navigator;
  settings.appearance = _appearance;
  settings.workspace = this;
  settings.notices = _notices;
  settings.live = _live;
  settings.push = _push;
  settings.tunnel = _tunnel;
  settings.look = _look;
  auto* tab = new SettingsTab(std::move(settings), this);
  tab->setOnLook([this](const Look& look) {
    // rebuild() carries the new look on to the open thread and, through _syncPanes(), back to the
    // settings tab.
    _look = look;
    rebuild();
  });
  connect(tab, &SettingsTab::vpnSettingsRequested, this, &Workspace::vpnSettingsRequested);
  // The thread's customize button ends here: ThreadView calls the frame's onCustomize, which emits
  // this signal.
  connect(this, &Workspace::customizeRequested, tab, &SettingsTab::customize);
  _settingsTab = tab;
  connect(this, &Workspace::newChatRequested, this, &Workspace::_openNewChat);
}

void Workspace::_openAttachment(const Entry& entry) {
  if (!_navigator || !entry.attachment) return;
  if (!_navigator->defined(kDocumentRoute)) definePreviewRoutes(*_navigator);
  detach(pushDocument(_navigator, makeDocumentPage(*entry.attachment, _messenger)));
}

void Workspace::_openNewChat() {
  if (!_live || !_navigator) return;
  defineNewChatRoute(*_navigator);
  detach(pickDestination(this, _navigator, _live));
}

void Workspace::_syncPanes() {
  // qobject_cast gives null for a missing pane, so one that was not made is skipped.
  if (auto* pane = qobject_cast<ChannelPane*>(_channelPane))
    pane->setSelected(_selected ? _selected->destination : std::nullopt);
  if (auto* pane = qobject_cast<FavoritesPane*>(_favoritesPane)) {
    pane->setOnline(listActive());
    const std::optional<qint64> focused = _live ? _live->focusedMessageId() : std::nullopt;
    pane->setSelectedId(focused ? focused : _demoMessageId);
    // Demo sends and stars edit the book directly, so the pane is told on each rebuild.
    if (!_live) pane->bookChanged();
  }
  if (auto* tab = qobject_cast<SettingsTab*>(_settingsTab)) tab->setLook(_look);
}

// A missing navigator counts as being on top, and a missing life cycle as resumed, so the thread's
// read marking is not held back by either.
bool Workspace::routeCurrent() const { return !_navigator || _navigator->isTop(this); }

bool Workspace::resumed() const { return !_life || _life->state() == LifeState::Resumed; }

void Workspace::rebuild() {
  // The thread comes first and _publish() last, so the group signals go out when thread, list and
  // panes already agree with the new state.
  _syncThread();
  _list->rebuild();
  _syncPanes();
  _publish();
}

void Workspace::_publish() {
  // update() is true when a value differs from the last call, so a rebuild that changes nothing
  // visible emits none of these signals.
  if (_tabGroup.update(tab(), paneTitle(), showNewChat(), listBody(), body())) Q_EMIT tabChanged();
  if (_status.update(statusChip(), vpnLine(), connectionLine())) Q_EMIT statusChanged();
  if (_inboxBadge.update(inboxBadge())) Q_EMIT inboxBadgeChanged();
  if (_layout.update(width(), wide(), listPaneWidth())) Q_EMIT layoutChanged();
  if (_selection.update(threadOpen(), hasSelection())) Q_EMIT selectionChanged();
}

}  // namespace pellix::screens
