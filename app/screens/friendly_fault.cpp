/*
 * Maps a failure to one fixed Russian sentence; an exception is first unwrapped to a Fault.
 */
#include "friendly_fault.h"

namespace pellix::screens {

QString friendlyFault(Fault fault) {
  switch (fault) {
    case Fault::login:
      return QStringLiteral("Проверьте почту и пароль учётной записи Zulip.");
    case Fault::realmMismatch:
      return QStringLiteral("Адрес организации отличается от введённого. Вход остановлен.");
    case Fault::certificate:
      return QStringLiteral("Сертификат сервера не прошёл проверку.");
    case Fault::rate:
      return QStringLiteral("Слишком много запросов. Попробуйте позже.");
    case Fault::rejected:
      return QStringLiteral("Zulip отклонил запрос. Проверьте права и данные.");
    case Fault::malformed:
      return QStringLiteral("Не удалось прочитать ответ Zulip.");
    // Takes Fault::unavailable and every other value without a case of its own.
    default:
      return QStringLiteral("Нет связи с Zulip. Проверьте подключение к серверу.");
  }
}

QString friendlyFault(std::exception_ptr failure) {
  try {
    // Rethrowing is the way to see what an exception_ptr holds. A null pointer must not be
    // rethrown, so it skips this and ends at the fallback below.
    if (failure) std::rethrow_exception(failure);
  } catch (Fault f) {
    return friendlyFault(f);
  } catch (...) {
  }
  return friendlyFault(Fault::unavailable);
}

}  // namespace pellix::screens
