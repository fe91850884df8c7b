/*
 * Backs the settings tab: it derives the texts and colours of the rows from the session, push
 * client, tunnel, theme and look, and runs the tasks behind the rows. Change signals of those
 * objects and the tab's own setters end in _publish, which emits only for the groups that moved.
 * The longer actions are coroutines that wait for a dialog or for network work, during which the
 * tab may be deleted or its workspace hidden. They therefore hold a QPointer to the tab and test
 * it after a wait before touching members. Switching the server is also guarded by the busy flag,
 * so two switches can't overlap.
 */
#include "settings_tab.h"

#include "app_appearance.h"
#include "core/awg_tunnel.h"
#include "core/desktop_alerts.h"
#include "core/detach.h"
#include "core/live_chats.h"
#include "core/local_lab.h"
#include "core/push_client.h"
#include "core/session.h"
#include "appearance_sheet.h"
#include "graphemes.h"
#include "notification_pages.h"
#include "session_kit.h"
#include "settings_routes.h"
#include "snack_bars.h"

#include "privacy/privacy_page.h"

#include <QRegularExpression>
#include <QStringList>

#include <memory>

namespace pellix::screens {

namespace {

// Takes the first grapheme of at most two words, so "Алекс Смирнов" gives "АС", one word gives one
// letter and a blank name gives an empty string. Cutting by grapheme keeps a letter and its
// combining marks together.
QString initialsOf(const QString& name) {
  const QStringList words = name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QString out;
  for (qsizetype i = 0; i < words.size() && i < 2; ++i) out += firstGraphemes(words[i], 1);
  return out;
}

// Preferences are synchronous; a failed write shows in the status.
bool removePreference(QSettings& preferences, const QString& key) {
  preferences.remove(key);
  // Has to come before status() is read, since a write error can only show once the change has
  // been written out.
  preferences.sync();
  return preferences.status() == QSettings::NoError;
}

}  // namespace

QString demoFullName() { return QStringLiteral("Алекс Смирнов"); }

RealmSwitchDialog::RealmSwitchDialog(QString title, QString text, QString confirmLabel, bool offersRemoval,
                                     QObject* parent)
    : RouteModel(parent),
      _title(std::move(title)),
      _text(std::move(text)),
      _confirm(std::move(confirmLabel)),
      _offersRemoval(offersRemoval) {}

void RealmSwitchDialog::setRemoveProfile(bool on) {
  // Without the offer the value is forced to false, so a request from the view changes nothing and
  // emits nothing.
  on = on && _offersRemoval;
  if (on == _remove) return;
  _remove = on;
  Q_EMIT removeProfileChanged();
}

// Whether this is the demonstration, and whether there is a workspace, is settled here once and
// kept in flags. A null pointer seen later can then be told from one that was never given.
SettingsTab::SettingsTab(SettingsSetup setup, QObject* parent)
    : QObject(parent),
      _realm(std::move(setup.realm)),
      _preferences(setup.preferences),
      _navigator(setup.navigator),
      _appearance(setup.appearance),
      _workspace(setup.workspace),
      _hasWorkspace(setup.workspace != nullptr),
      _demo(setup.live == nullptr),
      _notices(setup.notices),
      _live(setup.live),
      _push(setup.push),
      _tunnel(setup.tunnel),
      _look(setup.look) {
  Q_ASSERT(_preferences);
  if (_appearance) connect(_appearance, &AppAppearance::themeChanged, this, &SettingsTab::_publish);
  if (_push) connect(_push, &PushClient::changed, this, &SettingsTab::_publish);
  if (_tunnel) connect(_tunnel, &AwgTunnel::changed, this, &SettingsTab::_publish);
  if (_live) {
    connect(_live, &LiveChats::changed, this, &SettingsTab::_publish);
    if (DesktopAlerts* alerts = _live->alerts()) connect(alerts, &DesktopAlerts::changed, this, &SettingsTab::_publish);
  }
  _publish();
}

void SettingsTab::_publish() {
  if (_profile.update(profileName(), profileInitials(), photoFill(), photoInk(), userId())) Q_EMIT profileChanged();
  if (_lookRow.update(lookSubtitle(), lookColor())) Q_EMIT lookChanged();
  if (_connection.update(connectionSubtitle())) Q_EMIT connectionChanged();
  if (_notifications.update(notificationsActive(), notificationsSubtitle())) Q_EMIT notificationsChanged();
  if (_busyGroup.update(busy())) Q_EMIT busyChanged();
}

SettingsTab::~SettingsTab() = default;

// A tab made without a workspace always counts as shown; one whose workspace has since gone counts
// as hidden.
bool SettingsTab::_shown() const { return !_hasWorkspace || (_workspace && _workspace->shown()); }

QString SettingsTab::profileName() const {
  if (_demo) return demoFullName();
  return _live ? _live->name() : QStringLiteral("Пользователь");
}

QString SettingsTab::profileSubtitle() const {
  if (_demo) return QStringLiteral("Демонстрационный профиль");
  return _tunnel ? QStringLiteral("AmneziaWG") : QStringLiteral("Напрямую по HTTPS");
}

QString SettingsTab::profileInitials() const { return initialsOf(profileName()); }

// 0 stands for an unknown user as well as for the demonstration, and leads to the first accent
// colour.
qint64 SettingsTab::userId() const {
  if (!_live) return 0;
  return _live->session().userId().value_or(0);
}

QColor SettingsTab::photoFill() const {
  const Tones t = _appearance ? _appearance->tones() : Tones::of(false);
  const qint64 id = userId();
  // Maps the id to an index from 0 to 9. The second step is for negative ids, as % keeps the sign
  // in C++: 23 gives 3, while -3 gives -3, then 7.
  QColor p = accentColor(static_cast<int>(((id % 10) + 10) % 10));
  p.setAlphaF(t.dark ? 0.32f : 0.17f);
  // Composited over the sheet, so the disc is opaque.
  const double a = p.alphaF();
  // Plain alpha blending per channel: with a = 0.17, a sheet channel of 1.0 and an accent channel
  // of 0.0 give 0.83.
  return QColor::fromRgbF(static_cast<float>(t.sheet.redF() * (1 - a) + p.redF() * a),
                          static_cast<float>(t.sheet.greenF() * (1 - a) + p.greenF() * a),
                          static_cast<float>(t.sheet.blueF() * (1 - a) + p.blueF() * a));
}

// Uses the same index as photoFill, so the initials and the disc share one accent; the two
// formulas must change together.
QColor SettingsTab::photoInk() const {
  const bool dark = _appearance && _appearance->tones().dark;
  const qint64 id = userId();
  const QColor p = accentColor(static_cast<int>(((id % 10) + 10) % 10));
  return blend(p, dark ? QColor(Qt::white) : QColor(Qt::black), 0.4);
}

QString SettingsTab::authority() const { return authorityOf(_realm); }

// The demonstration has two servers and this names the other one. Outside it there is no known
// target, and the string is empty.
QString SettingsTab::target() const {
  if (!_demo) return QString();
  return _realm.host() == LocalLab::originB().host() ? LocalLab::hostA() : LocalLab::hostB();
}

QString SettingsTab::serverSubtitle() const { return authority(); }

QString SettingsTab::lookSubtitle() const {
  return QStringList{accentName(_look.accent), wallpaperName(_look.wallpaper), shapeInfo(_look.shape).label,
                     QString::number(_look.textSize)}
      .join(QStringLiteral(" · "));
}

QColor SettingsTab::lookColor() const {
  return _look.accentColor(_appearance ? _appearance->tones() : Tones::of(false));
}

QString SettingsTab::connectionSubtitle() const {
  if (!_tunnel) return {};
  return _tunnel->verified() ? QStringLiteral("AmneziaWG · Подключено") : QStringLiteral("AmneziaWG · Нет связи");
}

// Either channel is enough: a registered push client, or desktop alerts that are switched on.
bool SettingsTab::notificationsActive() const {
  if (_push && _push->registered()) return true;
  const DesktopAlerts* alerts = _live ? _live->alerts() : nullptr;
  return alerts && alerts->enabled();
}

QString SettingsTab::notificationsSubtitle() const {
  return _push ? _push->summary() : QStringLiteral("Недоступны в деморежиме");
}

QString SettingsTab::footer() const {
  if (_demo) return QStringLiteral("Pellix 0.9.1 · Демо\nТестовые сообщения хранятся только в памяти устройства.");
  return QStringLiteral("Pellix 0.9.1");
}

void SettingsTab::setLook(const Look& look) {
  if (look == _look) return;
  _look = look;
  _publish();
}

void SettingsTab::_setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  _publish();
}

// The check here avoids starting a task for nothing; runSwitch repeats it because it can also be
// called directly.
void SettingsTab::switchRealm(bool logout) {
  if (!_busy) detach(runSwitch(logout));
}

void SettingsTab::customize() { detach(runCustomize()); }

void SettingsTab::openConnection() {
  if (_tunnel) Q_EMIT vpnSettingsRequested();
}

void SettingsTab::openPrivacy() {
  if (_navigator) {
    // The screens:: prefix is needed because the member function of the same name hides the free
    // one.
    detach(screens::openPrivacy(*_navigator));
    return;
  }
  Q_EMIT privacyRequested();
}

void SettingsTab::openNotifications() {
  // Without a push client (the demonstration) the row does nothing.
  if (!_push || !_navigator) return;
  detach(screens::openNotifications(*_navigator, *_push, _live ? _live->alerts() : nullptr));
}

QCoro::Task<> SettingsTab::runSwitch(bool logout) {
  // The coroutine may resume after the tab is deleted, and then only locals such as this pointer
  // may be used.
  QPointer<SettingsTab> self(this);
  if (_busy || !_navigator) co_return;
  const QString authority = this->authority();
  const QString target = this->target();
  QString title;
  if (logout)
    title = _demo ? QStringLiteral("Выйти из демочатов?") : QStringLiteral("Выйти из Zulip?");
  else
    title = QStringLiteral("Сменить сервер?");
  // Only a demonstration switch shows "from → to"; a logout and a live switch show just the
  // current server.
  const QString head = _demo && !logout ? authority + QStringLiteral(" → ") + target : authority;
  const QString text = head + QStringLiteral("\n\nНесохранённые черновики будут удалены. Потребуется новый вход.");
  defineSettingsRoutes(*_navigator);
  auto* dialog = new RealmSwitchDialog(title, text, logout ? QStringLiteral("Выйти") : QStringLiteral("Сменить"),
                                       _tunnel != nullptr);
  // The box is copied as it changes: the dialog's model goes with its route.
  auto removeBox = std::make_shared<bool>(false);
  // The lambda shares ownership of the flag, so the last choice can still be read after the dialog
  // is deleted. The dialog as context ends the connection with it.
  connect(dialog, &RealmSwitchDialog::removeProfileChanged, dialog,
          [removeBox, dialog] { *removeBox = dialog->removeProfile(); });
  // Set before the wait so that a second press is refused while the dialog is open. The exits
  // below clear it again as long as the tab still exists.
  _setBusy(true);
  const std::optional<QVariant> answer = co_await _navigator->push(QString::fromLatin1(kRealmSwitchRoute), dialog);
  if (!self) co_return;
  // A dialog closed without an answer counts as no.
  const bool yes = resultAs<bool>(answer).value_or(false);
  const bool removeProfile = yes && _tunnel && *removeBox;
  if (!yes || !_shown()) {
    _setBusy(false);
    co_return;
  }
  if (removeProfile) {
    const bool removed = co_await _removeProfile();
    if (!self) co_return;
    // A failed removal is only reported; the switch still goes on.
    if (!removed && _shown() && _notices)
      _notices->show(SnackBars::Notice{QStringLiteral("Профиль VPN не удалён. Повторите в настройках."), 4000, {}, {}});
  }
  _setBusy(false);
  if (!_shown()) co_return;
  // A logout returns to the current server, a switch passes the target, which is empty outside the
  // demonstration.
  if (_workspace) _workspace->finish(logout ? authority : target);
}

// Signs the push client out, then removes the stored profile and the two
// tunnel preferences; false when any of them failed.
QCoro::Task<bool> SettingsTab::_removeProfile() {
  QPointer<SettingsTab> self(this);
  if (_push) {
    // Signing out comes first, while the tunnel profile is still in place. Its failure is
    // swallowed and doesn't affect the result.
    try {
      co_await _push->logout();
    } catch (...) {
    }
    if (!self || !_shown()) co_return true;
  }
  bool ok = true;
  if (_tunnel) {
    try {
      co_await _tunnel->removeProfile();
    } catch (...) {
      // Noted but not final: the two preferences are still removed.
      ok = false;
    }
    if (!self) co_return ok;
  }
  // The call stands to the left of && so that it runs even when ok is already false; the other way
  // round, an earlier failure would skip the removal.
  ok = removePreference(*_preferences, QStringLiteral("vpn.realm")) && ok;
  ok = removePreference(*_preferences, QStringLiteral("privacy.tunnel.v1")) && ok;
  co_return ok;
}

QCoro::Task<> SettingsTab::runCustomize() {
  QPointer<SettingsTab> self(this);
  if (!_navigator) co_return;
  const std::optional<Look> chosen = co_await chooseLook(*_navigator, _look, _appearance);
  // Nothing changes if the tab is gone, the sheet was closed without applying or the workspace is
  // hidden.
  if (!self || !chosen || !_shown()) co_return;
  // A look that could not be stored is not applied.
  if (!chosen->save(*_preferences) || !_shown()) co_return;
  setLook(*chosen);
  // Called after setLook, so the tab already shows the new look when the callback runs.
  if (_onLook) _onLook(_look);
}

}  // namespace pellix::screens
