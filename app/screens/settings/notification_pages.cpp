/*
 * Turns the state of the push client and of the desktop alerts into ready texts and flags for QML,
 * and passes button presses back to them. Both pages work the same way: a change signal leads to
 * _publish, which reads the getters again, compares them with the last values group by group and
 * emits one signal per group that moved. The getters read the source object on each call and give
 * a neutral answer when it is gone. Actions check the same flags the view sees, then start a task
 * that the page doesn't wait for, so a result comes back through the next change signal.
 */
#include "notification_pages.h"

#include "core/desktop_alerts.h"
#include "core/detach.h"
#include "core/push_client.h"
#include "settings_routes.h"

#include <QLocale>
#include <QSettings>
#include <QTimer>

namespace pellix::screens {

// The closing _publish gives the groups their first values, so that later changes are compared
// with what the page showed at the start.
DesktopPage::DesktopPage(DesktopAlerts& alerts, QObject* parent) : QObject(parent), _alerts(&alerts) {
  connect(&alerts, &DesktopAlerts::changed, this, &DesktopPage::_publish);
  _publish();
}

void DesktopPage::_publish() {
  // Each property that notifies with stateChanged has to be in this list; one left out could
  // change without QML reading it again. The test properties have their own group, so a new test
  // status alone doesn't refresh the switches.
  if (_state.update(enabled(), actionsEnabled(), showBlocked(), startup(), startupSubtitle(), trayText(), error()))
    Q_EMIT stateChanged();
  if (_test.update(showTest(), canTest(), testStatusText())) Q_EMIT testChanged();
}

bool DesktopPage::enabled() const { return _alerts && _alerts->enabled(); }
// False when the alerts are gone as well as when they are busy. The slots below rely on this to
// use _alerts without a null check of their own.
bool DesktopPage::actionsEnabled() const { return _alerts && !_alerts->busy(); }
bool DesktopPage::showBlocked() const { return enabled() && _alerts->blocked(); }
// Doesn't ask whether the alerts are on, because showTest covers that for the view; test()
// therefore checks enabled() too.
bool DesktopPage::canTest() const { return actionsEnabled() && !_alerts->blocked(); }

QString DesktopPage::testStatusText() const {
  // enabled() is false for a null _alerts, so the status is only read from a live object. A status
  // other than "received" gives the text that asks for a click.
  if (!enabled() || !_alerts->testStatus()) return {};
  return *_alerts->testStatus() == u"received"
             ? QStringLiteral("Нажатие подтверждено.")
             : QStringLiteral("Передано в Windows. Нажмите на уведомление для проверки.");
}

bool DesktopPage::startup() const { return _alerts && _alerts->startup(); }

// A stored boolean is taken as it is, and a string counts only when it is exactly "true". A
// missing value or another type leads to the text about signing in again.
QString DesktopPage::startupSubtitle() const {
  const QVariant resume = _alerts ? _alerts->preferences().value(QStringLiteral("lab.resume")) : QVariant();
  // Only a stored true counts; a text "true" is not the boolean.
  const bool on = resume.typeId() == QMetaType::Bool      ? resume.toBool()
                  : resume.typeId() == QMetaType::QString ? resume.toString() == u"true"
                                                          : false;
  return on ? QStringLiteral("Pellix запустится в трее и восстановит сохранённый сеанс.")
            : QStringLiteral("Для получения уведомлений после перезапуска нужно войти в Pellix.");
}

QString DesktopPage::trayText() const {
  if (_alerts && _alerts->tray())
    return QStringLiteral(
        "Крестик скрывает окно в трей рядом с часами. Чтобы выйти из приложения, нажмите правой кнопкой на "
        "значок Pellix и выберите «Завершить работу». Для уведомлений нужно подключение к серверу.");
  return QStringLiteral("Значок в трее недоступен. При закрытии окна приложение завершит работу.");
}

QString DesktopPage::error() const { return _alerts && _alerts->error() ? *_alerts->error() : QString(); }

void DesktopPage::setEnabled(bool value) {
  if (actionsEnabled()) detach(_alerts->setEnabled(value));
}
void DesktopPage::setStartup(bool value) {
  if (actionsEnabled()) detach(_alerts->setStartup(value));
}
void DesktopPage::test() {
  if (canTest() && enabled()) detach(_alerts->test());
}
void DesktopPage::openSettings() {
  if (actionsEnabled() && enabled()) detach(_alerts->settings());
}

// Without alerts _desktop stays null, which is how the view can tell the two pages apart. The
// desktop page is a child of this one and is deleted with it.
PushPage::PushPage(PushClient& client, DesktopAlerts* alerts, QObject* parent) : RouteModel(parent), _client(&client) {
  if (alerts) _desktop = new DesktopPage(*alerts, this);
  connect(&client, &PushClient::changed, this, &PushPage::_publish);
  _publish();
  // The first frame: one check without enable (with desktop alerts it only
  // refreshes their status).
  QTimer::singleShot(0, this, [this] {
    // The timer has the page as its context, so the call is dropped if the page is deleted first;
    // the client may also go before the event loop gets here, hence the test.
    if (_client) detach(_client->check(false));
  });
}

void PushPage::_publish() {
  if (_status.update(busy(), permissionSubtitle(), permissionGood(), showSystemSettings(), serverTitle(),
                     serverSubtitle(), serverGood(), registrationSubtitle(), registrationGood(), lastCheck(), notice()))
    Q_EMIT statusChanged();
  if (_actions.update(showEnable(), enableText(), canEnable(), showTest(), testButton(), testStatusText(),
                      showDisable()))
    Q_EMIT actionsChanged();
}

// A missing client counts as busy, so a slot that has passed !busy() may use _client directly.
bool PushPage::busy() const { return !_client || _client->busy(); }

// Values other than "allowed" and "blocked", and a missing client, read as not yet asked.
QString PushPage::permissionSubtitle() const {
  const QString p = _client ? _client->permission() : QString();
  if (p == u"allowed") return QStringLiteral("Разрешено");
  if (p == u"blocked") return QStringLiteral("Требуется разрешение");
  return QStringLiteral("Не запрашивалось");
}

bool PushPage::permissionGood() const { return _client && _client->permission() == u"allowed"; }
bool PushPage::showSystemSettings() const { return _client && _client->permission() == u"blocked"; }
QString PushPage::serverTitle() const { return _client ? _client->host() : QString(); }
QString PushPage::serverSubtitle() const { return _client ? _client->moduleStatus() : QString(); }
// Compares with the shown Russian text itself, so a change of that wording in the client must be
// made here too or the row stops being marked good.
bool PushPage::serverGood() const { return _client && _client->moduleStatus() == u"Доступен"; }

// The order matters: a confirmed registration wins, then an unbound or missing client reads as
// off, and only a bound client without confirmation is left for the last text.
QString PushPage::registrationSubtitle() const {
  if (_client && _client->registered()) return QStringLiteral("Подтверждена");
  if (!_client || !_client->bound()) return QStringLiteral("Выключена");
  return QStringLiteral("Не подтверждена");
}

bool PushPage::registrationGood() const { return _client && _client->registered(); }

QString PushPage::lastCheck() const {
  if (!_client || !_client->lastSuccess()) return {};
  // Converted before the date and the time are taken apart, so both belong to the same local
  // moment even around midnight.
  const QDateTime at = _client->lastSuccess()->toLocalTime();
  const QLocale locale;
  return QStringLiteral("Последняя успешная проверка · ") + locale.toString(at.date(), QLocale::ShortFormat) +
         QStringLiteral(", ") + locale.toString(at.time(), QLocale::ShortFormat);
}

QString PushPage::notice() const { return _client && _client->notice() ? *_client->notice() : QString(); }
bool PushPage::showEnable() const { return _client && !_client->bound(); }

QString PushPage::enableText() const {
  if (!_client) return {};
  return QStringLiteral("При включении сервер ") + _client->host() +
         QStringLiteral(" получит токен устройства для доставки через ") + _client->serviceLabel() +
         QStringLiteral(". Правила оповещений задаются в Zulip.");
}

bool PushPage::canEnable() const { return _client && !_client->busy() && _client->supported(); }
bool PushPage::showTest() const { return _client && _client->registered(); }

// "sending" and "queued" are the two unfinished states. They change the button to a status
// refresh, and test() hands the same answer to the client, so the label and the action agree.
bool PushPage::_testRunning() const {
  if (!_client || !_client->testStatus()) return false;
  const QString& s = *_client->testStatus();
  return s == u"sending" || s == u"queued";
}

QString PushPage::testButton() const {
  return _testRunning() ? QStringLiteral("Обновить статус") : QStringLiteral("Отправить тест себе");
}

// No status, a missing client and an unknown status all fall through to the last text, which
// explains what the test does.
QString PushPage::testStatusText() const {
  const QString s = _client && _client->testStatus() ? *_client->testStatus() : QString();
  if (s == u"accepted")
    return QStringLiteral("Принято провайдером. Нажмите на уведомление, чтобы подтвердить получение.");
  if (s == u"received") return QStringLiteral("Получено на устройстве.");
  if (s == u"sending" || s == u"queued")
    return QStringLiteral("Проверка в очереди. Обновите статус через несколько секунд.");
  if (s == u"failed" || s == u"cancelled" || s == u"expired")
    return QStringLiteral("Доставка не подтверждена. Повторите проверку.");
  return QStringLiteral("Тест придёт только на это устройство. В чат ничего не отправится.");
}

bool PushPage::showDisable() const { return _client && _client->bound(); }

void PushPage::enable() {
  if (canEnable()) detach(_client->check(true));
}
void PushPage::test() {
  if (!busy() && showTest()) detach(_client->test(_testRunning()));
}
void PushPage::check() {
  if (!busy()) detach(_client->check(false));
}
void PushPage::disable() {
  if (!busy() && showDisable()) detach(_client->disable());
}
void PushPage::openSettings() {
  if (!busy()) detach(_client->settings());
}

// The routes must be defined before the push, since the page is opened by its route name; repeated
// calls are harmless because defineSettingsRoutes returns early. The result of the route is
// ignored: the task just ends when the page closes.
QCoro::Task<> openNotifications(Navigator& navigator, PushClient& client, DesktopAlerts* alerts) {
  defineSettingsRoutes(navigator);
  co_await navigator.push(QString::fromLatin1(kNotificationsRoute), new PushPage(client, alerts));
}

}  // namespace pellix::screens
