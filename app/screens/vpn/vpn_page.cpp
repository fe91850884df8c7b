#include "vpn_page.h"

#include "awg_tunnel_screens.h"
#include "vpn_texts.h"

#include <QTimer>

namespace pellix::screens {

VpnPage::VpnPage(std::shared_ptr<AwgTunnel> tunnel, bool fromWorkspace, Navigator& navigator, ProfilePicker picker,
                 QObject* parent)
    : RouteModel(parent),
      _tunnel(std::move(tunnel)),
      _fromWorkspace(fromWorkspace),
      _navigator(&navigator),
      _filePicker(new ProfileFilePicker(this)),
      _picker(std::move(picker)) {
  if (!_picker) {
    _picker = [bridge = QPointer<ProfileFilePicker>(_filePicker)] { return pickProfile(bridge); };
  }
  // From the event loop: by then the page is on the navigator.
  QTimer::singleShot(0, this, [this] { _run([this] { return _load(); }, false); });
  _publish();
}

void VpnPage::_publish() {
  if (_task.update(busy(), error())) Q_EMIT taskChanged();
  if (_profile.update(profileName(), hasName(), picked(), profileState(), lastCheck(), keepsOld(), verifyText(),
                      fileText(), fileFilled(), canRemove()))
    Q_EMIT profileChanged();
}

VpnPage::~VpnPage() = default;

// QUrl gives port -1 when none is set, so the host stands alone then and for 443; port 8443 gives
// "host:8443".
QString VpnPage::realmHost() const {
  const QUrl& origin = _tunnel->origin();
  const int port = origin.port();
  return port > 0 && port != 443 ? origin.host() + u':' + QString::number(port) : origin.host();
}

QString VpnPage::profileName() const {
  if (_picked) return _picked->name;
  return _tunnel->profileName().value_or(QString());
}

QString VpnPage::profileState() const {
  if (_picked) return QStringLiteral("Ещё не сохранён");
  if (_tunnel->verified()) return QStringLiteral("VPN подключён");
  return QStringLiteral("Сохранён на этом устройстве");
}

QString VpnPage::lastCheck() const {
  if (_picked || !_tunnel->verifiedAt()) return QString();
  return QStringLiteral("Последняя проверка · ") +
         _tunnel->verifiedAt()->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// With a stored profile exactly one of keepsOld and canRemove is true: the first while a pick is
// waiting, the second otherwise.
bool VpnPage::keepsOld() const { return _picked && _tunnel->profileName().has_value(); }

QString VpnPage::verifyText() const {
  if (_picked) return QStringLiteral("Проверить и сохранить");
  return _fromWorkspace ? QStringLiteral("Проверить") : QStringLiteral("Проверить и подключиться");
}

QString VpnPage::fileText() const {
  if (!hasName()) return QStringLiteral("Выбрать файл .conf");
  return _picked ? QStringLiteral("Выбрать другой файл") : QStringLiteral("Заменить профиль");
}

bool VpnPage::canRemove() const { return !_picked && _tunnel->profileName().has_value(); }

void VpnPage::_setBusy(bool busy) {
  // As _busy starts out true, the first _run emits nothing here; canLeave was false already.
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT canLeaveChanged();
}

QString VpnPage::_textFor(std::exception_ptr failure, bool checking) const {
  try {
    std::rethrow_exception(failure);
  } catch (Fault f) {
    // The gateway attempts are added only for a check, where a connection was tried.
    return checking ? vpnConnectionIssue(f, _tunnel->attempts()) : vpnIssue(f);
  } catch (...) {
    return vpnIssue(std::current_exception());
  }
}

QCoro::Task<> VpnPage::_run(std::function<QCoro::Task<>()> work, bool checking) {
  const QPointer<VpnPage> self(this);
  _setBusy(true);
  _error.clear();
  _publish();
  std::exception_ptr failure;
  try {
    co_await work();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !shown()) co_return;
  if (failure) _error = _textFor(failure, checking);
  _setBusy(false);
  _publish();
}

QCoro::Task<> VpnPage::_load() {
  // An own reference keeps the tunnel alive if the page is destroyed during the wait.
  const auto tunnel = _tunnel;
  co_await tunnel->load();
}

QCoro::Task<> VpnPage::_choose() {
  const QPointer<VpnPage> self(this);
  std::optional<PickedProfile> got;
  std::exception_ptr failure;
  try {
    got = co_await _picker();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self && shown()) _picked.reset();
    try {
      std::rethrow_exception(failure);
    } catch (Fault) {
      throw;
    } catch (...) {
      throw Fault::profileRead;
    }
  }
  if (!got || !self || !shown()) co_return;
  _picked.reset();
  const auto tunnel = _tunnel;
  co_await tunnel->inspect(got->raw);
  if (self && shown()) {
    _picked = std::move(got);
    _publish();
  }
}

QCoro::Task<> VpnPage::_verify() {
  const QPointer<VpnPage> self(this);
  const auto tunnel = _tunnel;
  if (!_picked) {
    co_await tunnel->check();
  } else {
    // A copy in the coroutine frame, since the page and its _picked may be gone before replace
    // ends. If replace throws, the reset below is not reached and the pick stays for another try.
    const PickedProfile chosen = *_picked;
    co_await tunnel->replace(chosen.raw, chosen.name);
  }
  if (!self) co_return;
  _picked.reset();
  if (shown()) finish(QVariant::fromValue(VpnResult::connected));
}

QCoro::Task<> VpnPage::_remove() {
  const QPointer<VpnPage> self(this);
  const QPointer<Navigator> navigator = _navigator;
  if (!navigator) co_return;
  const QString keyStays = QStringLiteral("Прямое подключение не включится. Ключ на шлюзе останется действующим.");
  const QString text =
      _fromWorkspace ? QStringLiteral("Вы выйдете из Zulip. Черновики будут удалены. ") + keyStays : keyStays;
  QList<AskModel::Button> buttons;
  buttons.append(AskModel::Button{QStringLiteral("cancel"), QStringLiteral("Отмена"), false});
  buttons.append(AskModel::Button{QStringLiteral("remove"), QStringLiteral("Удалить"), true});
  const std::optional<QString> answer =
      co_await navigator->ask(QStringLiteral("Удалить профиль VPN?"), text, std::move(buttons));
  // An empty answer, from a dialog closed without a button, differs from "remove" too, so only the
  // explicit choice deletes the profile.
  if (!self || !shown() || answer != QStringLiteral("remove")) co_return;
  const auto tunnel = _tunnel;
  co_await tunnel->removeProfile();
  if (self && shown()) finish(QVariant::fromValue(VpnResult::removed));
}

void VpnPage::choose() {
  if (_busy) return;
  _run([this] { return _choose(); }, false);
}

void VpnPage::verify() {
  if (_busy || !hasName()) return;
  _run([this] { return _verify(); }, true);
}

void VpnPage::remove() {
  if (_busy || !canRemove()) return;
  _run([this] { return _remove(); }, false);
}

void VpnPage::cancelPick() {
  if (_busy || !_picked) return;
  _picked.reset();
  _error.clear();
  _publish();
}

QCoro::Task<std::optional<VpnResult>> openVpnPage(Navigator& navigator, std::shared_ptr<AwgTunnel> tunnel,
                                                  bool fromWorkspace, ProfilePicker picker) {
  defineTunnelRoutes(navigator);
  auto* page = new VpnPage(std::move(tunnel), fromWorkspace, navigator, std::move(picker));
  // The value given to finish comes back here as a QVariant, for instance VpnResult::connected
  // after _verify.
  const std::optional<QVariant> result = co_await navigator.push(QStringLiteral("vpn"), page);
  co_return resultAs<VpnResult>(result);
}

}  // namespace pellix::screens
