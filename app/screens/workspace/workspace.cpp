#include "workspace.h"

#include "app_appearance.h"
#include "core/awg_tunnel.h"
#include "core/local_lab.h"
#include "vpn/vpn_texts.h"

#include <algorithm>

extern void qml_register_types_Pellix_Workspace();
extern void qml_register_types_Pellix_Screens();

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

QCoro::Task<> quietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

QCoro::Task<> liveSend(QPointer<LiveChats> live, ConversationPtr conversation, QString text) {
  if (!live) throw Fault::stale;
  co_await live->send(std::move(conversation), std::move(text));
}

QCoro::Task<> done() { co_return; }

struct Tab {
  const char* label;
  int glyph;  // Material Icons code point
};
constexpr Tab kTabs[] = {
    {"Чаты", 0xe0bf},       // forum
    {"Каналы", 0xe9ef},     // tag
    {"Входящие", 0xe156},   // inbox
    {"Избранное", 0xe83a},  // star (outlined)
    {"Настройки", 0xe8b8},  // settings
};

}  // namespace

QUrl workspacePageUrl() {
  // Links the module's type registration into whoever shows the page.
  volatile auto registration = &qml_register_types_Pellix_Workspace;
  volatile auto shared = &qml_register_types_Pellix_Screens;
  Q_UNUSED(registration);
  Q_UNUSED(shared);
  return QUrl(u("qrc:/qt/qml/Pellix/Workspace/qml/workspace/WorkspacePage.qml"));
}

Workspace::Workspace(WorkspaceSetup setup, QObject* parent)
    : RouteModel(parent),
      _realm(std::move(setup.realm)),
      _preferences(setup.preferences),
      _navigator(setup.navigator),
      _appearance(setup.appearance),
      _live(setup.live),
      _push(setup.push),
      _tunnel(setup.tunnel),
      _look(Look::load(*_preferences)),
      _list(nullptr),
      _notices(new SnackBars(this)) {
  _list = new ConversationList(*this);
  if (_appearance) connect(_appearance, &AppAppearance::changed, this, &Workspace::rebuild);
  if (_tunnel) connect(_tunnel, &AwgTunnel::changed, this, &Workspace::rebuild);
  if (_live) {
    connect(_live, &LiveChats::changed, this, &Workspace::_liveChanged);
    // The event-queue loop runs for as long as the hub lives; nobody waits for it.
    quietly(_live->start());
  }
  rebuild();
}

Workspace::~Workspace() = default;

ChatBook& Workspace::book() {
  if (_live) return _live->history().book();
  if (!_demoBook) _demoBook = std::make_unique<ChatBook>(_realm.host() == LocalLab::hostB());
  return *_demoBook;
}

const Tones& Workspace::tones() const {
  static const Tones light = Tones::of(false);
  return _appearance ? _appearance->tones() : light;
}

QVariantList Workspace::tabs() const {
  QVariantList out;
  for (const Tab& t : kTabs) out.push_back(QVariantMap{{u("label"), u(t.label)}, {u("glyph"), t.glyph}});
  return out;
}

QString expiredNotice() { return u("Сеанс истёк. Войдите снова."); }

QString Workspace::paneTitle() const { return u(kTabs[_tab].label); }

QString Workspace::statusChip() const {
  if (demo()) return u("Демо");
  if (_tunnel) return _tunnel->verified() ? u("VPN ✓") : u("VPN …");
  if (_live->offline()) return u("Нет сети");
  if (_live->connecting()) return u("Вход…");
  return u("Zulip");
}

bool Workspace::vpnLine() const {
  return _tunnel && (!_tunnel->verified() || (_live && _live->offline())) && _tab != 4;
}

QString Workspace::connectionLine() const {
  if (vpnLine()) return _tunnel->lastFault() ? vpnIssue(*_tunnel->lastFault()) : u("Восстанавливаем VPN · Настройки");
  if (_live && _live->offline()) return u("Нет связи с Zulip. Повторяем подключение…");
  return {};
}

int Workspace::inboxBadge() const {
  int sum = 0;
  for (const ConversationPtr& c : const_cast<Workspace*>(this)->book().chats) sum += c->unread;
  return sum;
}

bool Workspace::locked() const { return _tunnel && !_tunnel->verified(); }

bool Workspace::listActive() const {
  if (!wide() && _threadOpen) return false;
  if (locked()) return false;
  return !_live || (!_live->offline() && !_live->expired());
}

double Workspace::listPaneWidthFor(double width) { return std::clamp(0.31 * width, 300.0, 390.0); }

void Workspace::setWidth(double width) {
  if (width == _width) return;
  const bool wasWide = wide();
  _width = width;
  if (wasWide != wide())
    rebuild();
  else
    Q_EMIT changed();
}

void Workspace::open(ConversationPtr conversation, std::optional<qint64> messageId) {
  if (!conversation) return;
  if (demo())
    _demoMessageId = messageId;
  else
    quietly(_live->focus(conversation, messageId));
  _selected = std::move(conversation);
  if (demo()) _selected->unread = 0;
  _threadOpen = true;
  rebuild();
}

void Workspace::selectTab(int index) {
  if (index < 0 || index > 4) return;
  if (index == 1 && _live) quietly(_live->catalog().load());
  _tab = index;
  _search.clear();
  _chip = 0;
  _threadOpen = false;
  _list->restartPaging();
  rebuild();
}

void Workspace::setChip(int chip) {
  if (chip < 0 || chip > 3 || chip == _chip) return;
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
  for (Entry& e : conversation->entries) {
    if (e.id != entry.id) continue;
    e = e.withFlags(!e.starred, std::nullopt);
    rebuild();
    return;
  }
}

void Workspace::back() {
  if (!canLeave())
    closeThread();
  else
    leave();
}

void Workspace::closeThread() {
  if (!_threadOpen) return;
  _threadOpen = false;
  rebuild();
}

void Workspace::refreshAll() {
  if (_live) quietly(_live->refreshAll());
}

void Workspace::_liveChanged() {
  if (_live->expired()) {
    // The connection page takes over and shows the notice.
    Q_EMIT sessionExpired();
    if (_navigator)
      _navigator->closeAll();
    else
      leave();
    return;
  }
  rebuild();
}

QCoro::Task<> Workspace::_demoSend(ConversationPtr conversation, QString text) {
  _demoMessageId.reset();
  book().send(conversation, text);
  rebuild();
  return done();
}

void Workspace::_syncThread() {
  const std::optional<qint64> anchor = _live ? _live->focusedMessageId() : _demoMessageId;
  if (_thread && (!_selected || _thread->conversation() != _selected || anchor != _threadAnchor)) {
    _thread->dispose();
    _thread->deleteLater();
    _thread = nullptr;
    Q_EMIT threadChanged();
  }
  if (!_selected) return;

  ThreadView::Frame frame;
  frame.look = _look;
  frame.tones = tones();
  if (!wide()) frame.onBack = [this] { closeThread(); };
  frame.onCustomize = [this] { Q_EMIT customizeRequested(); };
  frame.locked = locked();
  frame.visible = threadVisible();
  if (_thread) {
    _thread->setFrame(std::move(frame));
    return;
  }

  ThreadView::Setup setup;
  setup.conversation = _selected;
  setup.live = _live;
  if (_live) {
    setup.onSend = [live = QPointer<LiveChats>(_live), chat = _selected](QString text) {
      return liveSend(live, chat, std::move(text));
    };
  } else {
    setup.onSend = [self = QPointer<Workspace>(this), chat = _selected](QString text) {
      return self ? self->_demoSend(chat, std::move(text)) : done();
    };
  }
  setup.onLatest = [this, chat = _selected] { open(chat); };
  setup.onDemoStar = [this, chat = _selected](const Entry& e) { toggleDemo(chat, e); };
  setup.messageId = _demoMessageId;
  _threadAnchor = anchor;
  _thread = new ThreadView(std::move(setup), std::move(frame), this);
  Q_EMIT threadChanged();
}

void Workspace::rebuild() {
  _syncThread();
  _list->rebuild();
  Q_EMIT changed();
}

}  // namespace pellix::screens
