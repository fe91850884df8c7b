/*
 * Runs one password sign-in for the realm the session already holds and closes the route with the
 * outcome. The setters feed canSubmit, submit starts the _signIn coroutine, and that signs in,
 * saves the session if asked and finishes with true or false. The page can go away during each
 * wait, so _signIn checks that it still exists and is shown before touching it again.
 */
#include "sign_in_page.h"

#include "core/local_lab.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "friendly_fault.h"
#include "session_kit.h"

#include <QPointer>

namespace pellix::screens {

namespace {
// The sign-in worked but could not be stored: said once, then the page answers false.
QCoro::Task<std::optional<QString>> storeFailedDialog(Navigator& navigator) {
  QList<AskModel::Button> buttons;
  buttons.push_back({QString::fromUtf8("ok"), QString::fromUtf8("Понятно"), false});
  return navigator.ask(QString::fromUtf8("Вход выполнен"),
                       QString::fromUtf8("Защищённое хранилище недоступно. После перезапуска войдите заново."),
                       std::move(buttons));
}
}  // namespace

SignInPage::SignInPage(ZulipSession& session, SessionKit& kit, Navigator& navigator, QObject* parent)
    : RouteModel(parent),
      _session(&session),
      _kit(&kit),
      _navigator(&navigator),
      _lab(session.realm() && sameOrigin(session.realm()->origin, LabTransport::origin())) {}

SignInPage::~SignInPage() { wipe(_password); }

// An e-mail of spaces only counts as empty, while the password is taken as typed.
bool SignInPage::canSubmit() const { return !_email.trimmed().isEmpty() && !_password.isEmpty() && !_busy; }

QString SignInPage::heading() const {
  return _lab ? QString::fromUtf8("Pellix Lab") : QString::fromUtf8("Вход в организацию");
}

QString SignInPage::authority() const { return _session->realm() ? authorityOf(_session->realm()->origin) : QString(); }

QString SignInPage::note() const {
  if (_lab) return QString::fromUtf8("Используйте тестовую почту и пароль локального сервера.");
  if (_session->mode() == RouteMode::amnezia)
    return QString::fromUtf8("AmneziaWG подключён. Введите почту и пароль Zulip.");
  return QString::fromUtf8("Прямое подключение по HTTPS. Введите почту и пароль Zulip.");
}

QString SignInPage::buttonText() const { return _busy ? QString::fromUtf8("Входим…") : QString::fromUtf8("Войти"); }

QString SignInPage::eyeTooltip() const {
  return _obscure ? QString::fromUtf8("Показать пароль") : QString::fromUtf8("Скрыть пароль");
}

void SignInPage::setEmail(const QString& email) {
  if (_email == email) return;
  _email = email;
  Q_EMIT emailChanged();
  _publishState();
}

void SignInPage::setPassword(const QString& password) {
  if (_password == password) return;
  wipe(_password);
  _password = password;
  Q_EMIT passwordChanged();
  _publishState();
}

void SignInPage::setRemember(bool remember) {
  // The choice is fixed while a sign-in runs, since _signIn has already read it.
  if (_remember == remember || _busy) return;
  _remember = remember;
  Q_EMIT rememberChanged();
}

void SignInPage::toggleObscure() {
  _obscure = !_obscure;
  Q_EMIT obscureChanged();
}

// Sets both values before publishing, so listeners get one signal and no mixed state.
void SignInPage::_set(std::optional<QString> error, bool busy) {
  _error = std::move(error);
  _busy = busy;
  _publishState();
}

void SignInPage::_publishState() {
  // The group reports whether a value moved. A second password character leaves canSubmit true, so
  // stateChanged stays quiet.
  if (_state.update(busy(), error(), hasError(), canSubmit(), buttonText())) Q_EMIT stateChanged();
}

void SignInPage::submit() {
  if (_busy || !canSubmit()) return;
  // The task runs at once up to its first wait, so _busy is already set when submit returns and a
  // second press is ignored.
  _signIn();
}

QCoro::Task<> SignInPage::_signIn() {
  QPointer<SignInPage> self = this;
  Q_EMIT unfocus();
  _set(std::nullopt, true);
  // Copied to locals because members may not be read after a wait until self has been checked.
  ZulipSession* session = _session;
  SessionKit* kit = _kit;
  Navigator* navigator = _navigator;
  const bool remember = _remember;

  // The password leaves the field before the answer arrives.
  QString password = _password;
  wipe(_password);
  _password.clear();
  Q_EMIT passwordChanged();
  _publishState();

  std::exception_ptr failure;
  try {
    co_await session->signIn(_email.trimmed(), std::move(password));
  } catch (...) {
    failure = std::current_exception();
  }
  wipe(password);
  // If the page was left meanwhile, nothing is saved and no answer is given.
  if (!self || !self->shown()) co_return;
  if (failure) {
    _set(friendlyFault(failure), false);
    co_return;
  }

  bool answer = false;
  if (remember) {
    // Recorded in a flag because C++ does not allow co_await inside a catch block, and the dialog
    // has to be awaited.
    bool stored = false;
    try {
      co_await kit->save(*session);
      stored = true;
    } catch (...) {
    }
    answer = stored;
    if (!stored) {
      if (!self || !self->shown()) co_return;
      co_await storeFailedDialog(*navigator);
    }
  }
  // False covers both "not asked to remember" and "could not be stored".
  if (self && self->shown()) self->finish(answer);
}

}  // namespace pellix::screens
